// Byte-level helpers shared by the tests that play the controller or talk to
// it: frames made and read with the tool's own codec, and raw HEX records.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/FrameCodec.h"

namespace bootload::testing {

using TBytes = std::vector<std::uint8_t>;

// One framed datagram carrying payload.
inline TBytes Frame(const TBytes& payload) {
    TFrameCodec codec;
    std::copy(payload.begin(), payload.end(), codec.TXBuff.begin());
    return codec.Encode(static_cast<int>(payload.size()));
}

// The payload of the frame in datagram, or nothing when it has no valid frame.
inline std::optional<TBytes> Unframe(const TBytes& datagram) {
    TFrameCodec codec;
    if (!codec.UnpackRX(datagram.data(), datagram.size())) return std::nullopt;
    return TBytes(codec.RXBuff.begin(), codec.RXBuff.begin() + (codec.RXLen - 2));
}

// An Intel HEX record as raw bytes: count, address, type, data, checksum.
inline TBytes Record(std::uint8_t type, std::uint16_t address, const TBytes& data) {
    TBytes r(data.size() + 5);
    r[0] = static_cast<std::uint8_t>(data.size());
    r[1] = static_cast<std::uint8_t>(address >> 8);
    r[2] = static_cast<std::uint8_t>(address & 0xFF);
    r[3] = type;
    std::copy(data.begin(), data.end(), r.begin() + 4);
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < r.size(); ++i) sum += r[i];
    r.back() = static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
    return r;
}

}  // namespace bootload::testing
