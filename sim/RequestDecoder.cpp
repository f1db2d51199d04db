/*
 * Unpacks a datagram into a local buffer and returns the payload without the two CRC bytes that
 * len includes, or nothing on failure.
 */
#include "sim/RequestDecoder.h"

#include <array>

#include "protocol/FrameCodec.h"

namespace bootload::sim {

std::optional<std::vector<std::uint8_t>> DecodeRequest(const std::uint8_t* data, std::size_t count) {
    std::array<std::uint8_t, MaxRequestBytes> buf{};
    std::int32_t len = 0;
    if (!UnpackFrame(data, count, buf.data(), buf.size(), len)) return std::nullopt;
    return std::vector<std::uint8_t>(buf.begin(), buf.begin() + (len - 2));
}

}  // namespace bootload::sim
