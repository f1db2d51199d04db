// Eight bytes at a time ("slicing by 8"): table k holds the CRC of a byte
// followed by k zero bytes, so that the register's effect on eight bytes is
// eight independent look-ups. Short ranges and the tail go byte by byte.
#include "protocol/Crc16.h"

#include <array>

namespace bootload {

namespace {

using TCrcTable = std::array<std::array<std::uint16_t, 256>, 8>;

constexpr TCrcTable MakeTables() {
    TCrcTable t{};
    for (unsigned b = 0; b < 256; ++b) {
        unsigned r = b << 8;
        for (int bit = 0; bit < 8; ++bit) r = (r & 0x8000) ? (r << 1) ^ 0x1021 : r << 1;
        t[0][b] = static_cast<std::uint16_t>(r);
    }
    for (std::size_t k = 1; k < t.size(); ++k)
        for (unsigned b = 0; b < 256; ++b) {
            const unsigned r = t[k - 1][b];
            t[k][b] = static_cast<std::uint16_t>((r << 8) ^ t[0][r >> 8]);
        }
    return t;
}

constexpr TCrcTable kCrc = MakeTables();

}  // namespace

std::uint16_t CalcCRCFrom(std::uint32_t start, const std::uint8_t* data, std::int64_t count) noexcept {
    unsigned r = start & 0xFFFF;
    if (count <= 0) return static_cast<std::uint16_t>(r);
    const std::uint8_t* p = data;
    const std::uint8_t* const end = data + count;
    for (; end - p >= 8; p += 8) {
        r = kCrc[7][p[0] ^ (r >> 8)] ^ kCrc[6][p[1] ^ (r & 0xFF)] ^ kCrc[5][p[2]] ^ kCrc[4][p[3]] ^ kCrc[3][p[4]] ^
            kCrc[2][p[5]] ^ kCrc[1][p[6]] ^ kCrc[0][p[7]];
    }
    for (; p != end; ++p) r = ((r << 8) & 0xFFFF) ^ kCrc[0][(r >> 8) ^ *p];
    return static_cast<std::uint16_t>(r);
}

std::uint16_t CalcCRC(const std::uint8_t* data, std::int64_t count) noexcept { return CalcCRCFrom(0, data, count); }

}  // namespace bootload
