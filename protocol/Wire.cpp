#include "protocol/Wire.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "protocol/Crc16.h"

namespace bootload {

std::size_t FrameMessage(std::uint8_t* message, std::size_t n, std::uint8_t* out) noexcept {
    const std::uint16_t c = CalcCRC(message, static_cast<std::int64_t>(n));
    message[n] = static_cast<std::uint8_t>(c & 0xFF);
    message[n + 1] = static_cast<std::uint8_t>(c >> 8);
    std::size_t k = 0;
    out[k++] = SOH;
    for (std::size_t j = 0; j < n + CrcBytes; ++j) {
        if (IsControlByte(message[j])) out[k++] = DLE;
        out[k++] = message[j];
    }
    out[k++] = EOT;
    return k;
}

std::vector<std::uint8_t> EncodeFrame(const std::uint8_t* payload, std::size_t n) {
    if (n < 1 || n > MaxPayloadBytes) throw std::invalid_argument("payload length out of range");
    std::array<std::uint8_t, MaxPayloadBytes + CrcBytes> message;
    std::copy_n(payload, n, message.begin());
    std::vector<std::uint8_t> datagram(2 + 2 * (n + CrcBytes));
    datagram.resize(FrameMessage(message.data(), n, datagram.data()));
    return datagram;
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

std::optional<std::vector<std::uint8_t>> DecodeFrame(const std::uint8_t* data, std::size_t count) {
    std::array<std::uint8_t, MaxPayloadBytes + CrcBytes> buf;
    std::int32_t len = 0;
    if (!UnpackFrame(data, count, buf.data(), buf.size(), len)) return std::nullopt;
    return std::vector<std::uint8_t>(buf.begin(), buf.begin() + (len - static_cast<std::int32_t>(CrcBytes)));
}

}  // namespace bootload
