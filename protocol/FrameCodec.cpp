#include "protocol/FrameCodec.h"

#include <stdexcept>

namespace bootload {

namespace {

// Entry k: the register after shifting the nibble k (placed in the top four
// bits) through four steps of the polynomial 0x1021.
constexpr std::uint16_t kCrcNibble[16] = {0x0000, 0x1021, 0x2042, 0x3063, 0x4084, 0x50A5, 0x60C6, 0x70E7,
                                          0x8108, 0x9129, 0xA14A, 0xB16B, 0xC18C, 0xD1AD, 0xE1CE, 0xF1EF};

}  // namespace

std::uint16_t CalcCRCFrom(std::uint32_t start, const std::uint8_t* data, std::int64_t count) noexcept {
    std::uint16_t r = static_cast<std::uint16_t>(start);
    for (std::int64_t k = 0; k < count; ++k) {
        const std::uint8_t b = data[k];
        unsigned i = (r >> 12) ^ (b >> 4);
        r = static_cast<std::uint16_t>(kCrcNibble[i] ^ (r << 4));
        i = ((r >> 12) ^ b) & 0x0F;
        r = static_cast<std::uint16_t>(kCrcNibble[i] ^ (r << 4));
    }
    return r;
}

std::uint16_t CalcCRC(const std::uint8_t* data, std::int64_t count) noexcept { return CalcCRCFrom(0, data, count); }

std::vector<std::uint8_t> TFrameCodec::Encode(int n) {
    if (n < 1 || n > static_cast<int>(MaxPayloadBytes)) throw std::invalid_argument("payload length out of range");
    const std::size_t k = FrameMessage(TXBuff.data(), static_cast<std::size_t>(n), TxPacket.data());
    return std::vector<std::uint8_t>(TxPacket.begin(), TxPacket.begin() + static_cast<std::ptrdiff_t>(k));
}

bool TFrameCodec::UnpackRX(const std::uint8_t* data, std::size_t count) {
    return UnpackFrame(data, count, RXBuff.data(), RXBuff.size(), RXLen);
}

}  // namespace bootload
