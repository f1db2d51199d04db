// Two ways to the same CRC. Short ranges go eight bytes at a time ("slicing
// by 8"): table k holds the CRC of a byte followed by k zero bytes, so that
// the register's effect on eight bytes is eight independent look-ups. Long
// ranges, where the processor has carry-less multiplication, are folded 64
// bytes at a time: four 128-bit lanes, each multiplied forward by the
// remainder of x^512 (modulo the polynomial) and added to the bytes 64 further
// on, which leaves a value with the same remainder; the last 16 bytes of it
// and the tail then go through the table.
#include "protocol/Crc16.h"

#include <array>

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#define BOOTLOAD_CRC_FOLDING 1
#include <immintrin.h>
#endif

namespace bootload {

namespace {

using CrcTable = std::array<std::array<std::uint16_t, 256>, 8>;
constexpr unsigned kPoly = 0x1021;

constexpr CrcTable MakeTables() {
    CrcTable t{};
    for (unsigned b = 0; b < 256; ++b) {
        unsigned r = b << 8;
        for (int bit = 0; bit < 8; ++bit) r = (r & 0x8000) ? (r << 1) ^ kPoly : r << 1;
        t[0][b] = static_cast<std::uint16_t>(r);
    }
    for (std::size_t k = 1; k < t.size(); ++k)
        for (unsigned b = 0; b < 256; ++b) {
            const unsigned r = t[k - 1][b];
            t[k][b] = static_cast<std::uint16_t>((r << 8) ^ t[0][r >> 8]);
        }
    return t;
}

constexpr CrcTable kCrc = MakeTables();

std::uint16_t TableCrc(unsigned r, const std::uint8_t* p, const std::uint8_t* end) noexcept {
    for (; end - p >= 8; p += 8) {
        r = kCrc[7][p[0] ^ (r >> 8)] ^ kCrc[6][p[1] ^ (r & 0xFF)] ^ kCrc[5][p[2]] ^ kCrc[4][p[3]] ^ kCrc[3][p[4]] ^
            kCrc[2][p[5]] ^ kCrc[1][p[6]] ^ kCrc[0][p[7]];
    }
    for (; p != end; ++p) r = ((r << 8) & 0xFFFF) ^ kCrc[0][(r >> 8) ^ *p];
    return static_cast<std::uint16_t>(r);
}

#ifdef BOOTLOAD_CRC_FOLDING

// x^e modulo x^16 + x^12 + x^5 + 1, as 16 coefficient bits.
constexpr std::uint64_t PowerOfX(unsigned e) {
    unsigned r = 1;
    for (unsigned k = 0; k < e; ++k) r = (r & 0x8000) ? ((r << 1) ^ kPoly) & 0xFFFF : r << 1;
    return r;
}

// Ranges shorter than this go through the table.
constexpr std::int64_t kFoldFrom = 128;

// Bytes in order as one polynomial: the first byte's high bit is the highest power.
__attribute__((target("pclmul,ssse3"))) inline __m128i Load(const std::uint8_t* p, __m128i reverse) {
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
}

// a * x^(128 * n) + next, with k = {x^(128n) mod P, x^(128n + 64) mod P}: same remainder, 128 bits again.
__attribute__((target("pclmul,ssse3"))) inline __m128i Fold(__m128i a, __m128i k, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x00), _mm_clmulepi64_si128(a, k, 0x11)), next);
}

__attribute__((target("pclmul,ssse3"))) std::uint16_t FoldedCrc(unsigned r, const std::uint8_t* p,
                                                                const std::uint8_t* end) noexcept {
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i by512 = _mm_set_epi64x(static_cast<long long>(PowerOfX(576)), static_cast<long long>(PowerOfX(512)));
    const __m128i by128 = _mm_set_epi64x(static_cast<long long>(PowerOfX(192)), static_cast<long long>(PowerOfX(128)));
    // The start value goes into the first two bytes: (start * x^(8n) + data) * x^16 mod P.
    const std::uint64_t first = std::uint64_t{r} << 48;
    __m128i a0 = _mm_xor_si128(Load(p, reverse), _mm_set_epi64x(static_cast<long long>(first), 0));
    __m128i a1 = Load(p + 16, reverse);
    __m128i a2 = Load(p + 32, reverse);
    __m128i a3 = Load(p + 48, reverse);
    for (p += 64; end - p >= 64; p += 64) {
        a0 = Fold(a0, by512, Load(p, reverse));
        a1 = Fold(a1, by512, Load(p + 16, reverse));
        a2 = Fold(a2, by512, Load(p + 32, reverse));
        a3 = Fold(a3, by512, Load(p + 48, reverse));
    }
    __m128i a = Fold(Fold(Fold(a0, by128, a1), by128, a2), by128, a3);
    for (; end - p >= 16; p += 16) a = Fold(a, by128, Load(p, reverse));
    alignas(16) std::uint8_t last[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(last), _mm_shuffle_epi8(a, reverse));
    return TableCrc(TableCrc(0, last, last + 16), p, end);
}

bool HasFolding() noexcept {
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
    return has;
}

#endif

}  // namespace

std::uint16_t CalcCRCFrom(std::uint32_t start, const std::uint8_t* data, std::int64_t count) noexcept {
    const unsigned r = start & 0xFFFF;
    if (count <= 0) return static_cast<std::uint16_t>(r);
#ifdef BOOTLOAD_CRC_FOLDING
    if (count >= kFoldFrom && HasFolding()) return FoldedCrc(r, data, data + count);
#endif
    return TableCrc(r, data, data + count);
}

std::uint16_t CalcCRC(const std::uint8_t* data, std::int64_t count) noexcept { return CalcCRCFrom(0, data, count); }

}  // namespace bootload
