#include "protocol/FrameCodec.h"

#include <stdexcept>

namespace bootload {

namespace {

bool NeedsEscape(std::uint8_t b) { return b == SOH || b == EOT || b == DLE; }

}  // namespace

std::vector<std::uint8_t> TFrameCodec::Encode(int n) {
    if (n < 1 || n > static_cast<int>(TxBuffSize) - 2) throw std::invalid_argument("payload length out of range");
    const std::uint16_t c = CalcCRC(TXBuff.data(), n);
    TXBuff[static_cast<std::size_t>(n)] = static_cast<std::uint8_t>(c & 0xFF);
    TXBuff[static_cast<std::size_t>(n) + 1] = static_cast<std::uint8_t>(c >> 8);
    std::size_t k = 0;
    TxPacket[k++] = SOH;
    for (std::size_t j = 0; j < static_cast<std::size_t>(n) + 2; ++j) {
        if (NeedsEscape(TXBuff[j])) TxPacket[k++] = DLE;
        TxPacket[k++] = TXBuff[j];
    }
    TxPacket[k++] = EOT;
    return std::vector<std::uint8_t>(TxPacket.begin(), TxPacket.begin() + static_cast<std::ptrdiff_t>(k));
}

bool UnpackFrame(const std::uint8_t* data, std::size_t count, std::uint8_t* buf, std::size_t capacity,
                 std::int32_t& len) {
    std::size_t i = 0;
    bool escape = false;
    // Set once a frame has gathered more bytes than buf holds: from then on
    // nothing is stored and no end byte can accept it, until an SOH restarts.
    bool overflow = false;
    for (std::size_t p = 0; p < count; ++p) {
        const std::uint8_t b = data[p];
        if (!escape) {
            if (b == SOH) {
                i = 0;
                overflow = false;
                continue;
            }
            if (b == DLE) {
                escape = true;
                continue;
            }
            if (b == EOT) {
                if (overflow || i < 2) continue;
                const std::uint16_t got = static_cast<std::uint16_t>(buf[i - 2] | (buf[i - 1] << 8));
                if (got != CalcCRC(buf, static_cast<std::int64_t>(i) - 2)) continue;
                if (i == 2) continue;
                len = static_cast<std::int32_t>(i);
                return true;
            }
        }
        escape = false;
        if (i >= capacity) {
            overflow = true;
            continue;
        }
        buf[i++] = b;
    }
    return false;
}

bool TFrameCodec::UnpackRX(const std::uint8_t* data, std::size_t count) {
    return UnpackFrame(data, count, RXBuff.data(), RXBuff.size(), RXLen);
}

}  // namespace bootload
