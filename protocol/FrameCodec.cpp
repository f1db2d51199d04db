/*
 * Runs the wire framing over the codec's own buffers: callers fill TXBuff before Encode, and read
 * RXBuff and RXLen after UnpackRX returns true.
 */
#include "protocol/FrameCodec.h"

#include <stdexcept>

namespace bootload {

std::vector<std::uint8_t> FrameCodec::Encode(int n) {
    // Even the longest payload, 511 bytes, leaves TXBuff room for the CRC's two.
    if (n < 1 || n > static_cast<int>(MaxPayloadBytes)) throw std::invalid_argument("payload length out of range");
    const std::size_t k = FrameMessage(TXBuff.data(), static_cast<std::size_t>(n), TxPacket.data());
    return std::vector<std::uint8_t>(TxPacket.begin(), TxPacket.begin() + static_cast<std::ptrdiff_t>(k));
}

bool FrameCodec::UnpackRX(const std::uint8_t* data, std::size_t count) {
    return UnpackFrame(data, count, RXBuff.data(), RXBuff.size(), RXLen);
}

}  // namespace bootload
