#include "firmware/UAPHexEdit.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "firmware/HexText.h"
#include "platform/FileAccess.h"
#include "platform/LineReader.h"

namespace bootload {

namespace {

// Value of a hexadecimal digit; kNotDigit for anything else. Both letter
// cases: a line is upper-cased before conversion, so lower-case digits count.
constexpr std::uint8_t kNotDigit = 0x10;
struct HexDigits {
    std::uint8_t value[256]{};
    constexpr HexDigits() {
        for (auto& v : value) v = kNotDigit;
        for (int c = '0'; c <= '9'; ++c) value[c] = static_cast<std::uint8_t>(c - '0');
        for (int c = 'A'; c <= 'F'; ++c) value[c] = value[c - 'A' + 'a'] = static_cast<std::uint8_t>(c - 'A' + 10);
    }
};
constexpr HexDigits kHex{};

unsigned DigitValue(char c) { return kHex.value[static_cast<unsigned char>(c)]; }

// The text that the number conversion was given, "$" and the characters, as
// the error shows it (see ConvertError).
std::string ConversionText(const char* chars, std::size_t count) {
    std::string t = "$";
    for (std::size_t k = 0; k < count; ++k) {
        const auto b = static_cast<unsigned char>(chars[k]);
        if (b == 0) {
            t += "\u2400";
        } else if (b < 0x80) {
            t += static_cast<char>(b);
        } else {
            t += static_cast<char>(0xC0 | (b >> 6));
            t += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return t;
}

// Value of a run of hexadecimal digits, or the conversion error.
unsigned HexValue(const std::string& s, std::size_t pos, std::size_t count) {
    unsigned v = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const unsigned d = DigitValue(s[pos + k]);
        if (d == kNotDigit) throw ConvertError(ConversionText(s.data() + pos, count), 0);
        v = v * 16 + d;
    }
    return v;
}

// Value of two hexadecimal digits read together as one 16-bit word (in the
// machine's byte order); kNotPair when either is not a digit.
constexpr std::uint16_t kNotPair = 0x100;
struct HexPairs {
    std::uint16_t value[65536]{};
    constexpr HexPairs() {
        for (unsigned a = 0; a < 256; ++a)
            for (unsigned b = 0; b < 256; ++b) {
                const unsigned hi = kHex.value[a];
                const unsigned lo = kHex.value[b];
                const unsigned word = std::endian::native == std::endian::little ? a | b << 8 : a << 8 | b;
                value[word] = ((hi | lo) & kNotDigit) ? kNotPair : static_cast<std::uint16_t>(hi << 4 | lo);
            }
    }
};
constexpr HexPairs kPairs{};

bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 32; }

#if defined(__SSE2__) || defined(_M_X64)
// 16 hexadecimal digits (either case) into 8 bytes at out, adding those bytes
// to sum; false, with out undefined, when any character is not a digit.
bool SixteenDigits(const char* p, std::uint8_t* out, unsigned& sum) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // c - '0' in 0..9, or (c | 0x20) - 'a' in 0..5; as unsigned bytes, x <= k exactly when max(x, k) == k.
    const __m128i digit = _mm_sub_epi8(c, _mm_set1_epi8('0'));
    const __m128i letter = _mm_sub_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    const __m128i isDigit = _mm_cmpeq_epi8(_mm_max_epu8(digit, _mm_set1_epi8(9)), _mm_set1_epi8(9));
    const __m128i isLetter = _mm_cmpeq_epi8(_mm_max_epu8(letter, _mm_set1_epi8(5)), _mm_set1_epi8(5));
    if (_mm_movemask_epi8(_mm_or_si128(isDigit, isLetter)) != 0xFFFF) return false;
    const __m128i value =
        _mm_or_si128(_mm_and_si128(isDigit, digit), _mm_and_si128(isLetter, _mm_add_epi8(letter, _mm_set1_epi8(10))));
    // Each 16-bit word holds a pair, the high digit in its low byte.
    const __m128i pairs =
        _mm_and_si128(_mm_or_si128(_mm_slli_epi16(value, 4), _mm_srli_epi16(value, 8)), _mm_set1_epi16(0x00FF));
    const __m128i bytes = _mm_packus_epi16(pairs, _mm_setzero_si128());
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
    sum += static_cast<unsigned>(_mm_cvtsi128_si32(_mm_sad_epu8(bytes, _mm_setzero_si128())));
    return true;
}
#endif

// A line as it is written in nearly every file: ":" and the digits of a
// record whose count agrees with its length and whose checksum is right, with
// nothing around it but the CR of a CR LF. Its bytes go into slot. False for
// every other line, which then takes the reader's general road.
bool TakePlainRecord(std::string_view s, std::uint8_t* slot) {
    if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
    const std::size_t L = s.size();
    if (L < HexMinLineLength || L > THEXEditer::MaxLineLength || L % 2 == 0 || s[0] != ':') return false;
    const std::size_t n = L / 2;
    const char* p = s.data() + 1;
    unsigned sum = 0;  // of all n bytes: 0 modulo 256 when the checksum is right
    std::size_t i = 0;
#if defined(__SSE2__) || defined(_M_X64)
    for (; i + 8 <= n; i += 8)
        if (!SixteenDigits(p + 2 * i, slot + i, sum)) return false;
#endif
    unsigned bad = 0;
    for (; i < n; ++i) {
        std::uint16_t word;
        std::memcpy(&word, p + 2 * i, 2);
        const unsigned v = kPairs.value[word];
        bad |= v;
        slot[i] = static_cast<std::uint8_t>(v);
        sum += v;
    }
    return (bad & kNotPair) == 0 && HexRecordBytes(slot[0]) == n && sum % 256 == 0;
}

struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

RHexLine THEXEditer::Items(std::int32_t index) const {
    if (index < 0 || index >= Count())
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    return FLines.At(index).Record();
}

std::string THEXEditer::UpperLine(const std::string& s) { return AsciiUpper(s); }

int THEXEditer::HexToBytes(const std::string& str, std::array<std::uint8_t, 256>& data) {
    const std::size_t L = str.size();
    const std::size_t pairs = L / 2;
    // Callers refuse longer lines before converting; never write beyond Data.
    if (pairs > data.size()) return 0;
    const std::size_t full = L == 0 ? 0 : (L - 1) / 2;  // pairs with both characters
    for (std::size_t i = 0; i < full; ++i) {
        const std::size_t pos = 2 * i + 1;  // 0-based index of the pair's first character
        const unsigned hi = DigitValue(str[pos]);
        const unsigned lo = DigitValue(str[pos + 1]);
        if ((hi | lo) & kNotDigit) throw ConvertError(ConversionText(str.data() + pos, 2), 0);
        data[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    if (full < pairs) data[full] = static_cast<std::uint8_t>(HexValue(str, 2 * full + 1, 1));  // even L: lone digit
    return static_cast<int>(pairs);
}

void THEXEditer::SplitLine(RHexLine& rec) {
    const std::string& s = rec.Str;
    const std::size_t L = s.size();
    rec.Len = 0;
    if (L < 4 || s[0] != ':') return;
    if (L > MaxLineLength) return;  // cannot be a record; left uncut, so the check refuses it
    rec.LenHex = static_cast<std::uint8_t>(HexToBytes(s, rec.Data));
    rec.SLen.assign(s, 1, 2);
    rec.Len = rec.Data[0];  // the value of SLen, converted with the rest of the line
    const std::size_t len = rec.Len;
    if (L == 1 + 2 * HexRecordBytes(rec.Len)) {
        rec.SAdr.assign(s, 3, 4);
        rec.SType.assign(s, 7, 2);
        if (len > 0) rec.SData.assign(s, 9, 2 * len);
        rec.SChSum.assign(s, 9 + 2 * len, 2);
    }
}

std::string THEXEditer::ExtractFileExt(const std::string& path) {
    const std::size_t dot = path.find_last_of('.');
    const std::size_t sep = path.find_last_of("\\/");
    if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return {};
    return path.substr(dot);
}

bool THEXEditer::TakeLine(std::string_view raw, std::int32_t& Line) {
    // The text of the line: every CR dropped, blanks and control characters
    // trimmed at both ends, ASCII letters upper-cased.
    RHexLine& rec = FScratch;
    std::string& text = rec.Str;
    text.clear();
    for (const char c : raw)
        if (c != '\r') text += AsciiUpper(c);
    std::size_t e = text.size();
    while (e > 0 && IsBlankOrControl(text[e - 1])) --e;
    std::size_t b = 0;
    while (b < e && IsBlankOrControl(text[b])) ++b;
    text.erase(e).erase(0, b);

    // A fresh record for it.
    rec.SLen.clear();
    rec.SAdr.clear();
    rec.SType.clear();
    rec.SData.clear();
    rec.SChSum.clear();
    rec.LenHex = rec.CType = rec.Len = rec.ChSum = 0;
    try {
        SplitLine(rec);
    } catch (const ConvertError& e) {
        throw ConvertError(e.Text(), Line);
    }
    ++Line;

    // Accepted only when cut completely and the checksum is right.
    if (rec.SChSum.empty() ||
        HexLineChecksum(rec.Data.data(), rec.Len + HexRecordHeaderBytes) != rec.Data[rec.Len + HexRecordHeaderBytes]) {
        FLastFailure =
            (text.size() > MaxLineLength && text[0] == ':') ? HexReadFailure::TooLong : HexReadFailure::BadLine;
        return false;
    }
    std::copy_n(rec.Data.begin(), rec.LenHex, FLines.Slot());
    FLines.Commit();
    return true;
}

bool THEXEditer::ReadHEXfile(const std::string& AFileName, std::int32_t& Line) {
    Clear();
    FHexOK = false;
    FLastFailure = HexReadFailure::None;

    if (!IsExistingFile(AFileName)) {
        FLastFailure = HexReadFailure::Missing;
        return false;
    }
    if (UpperLine(ExtractFileExt(AFileName)) != ".HEX") {
        FLastFailure = HexReadFailure::BadExtension;
        return false;
    }
    FHexFile = AFileName;
    Line = 0;

    FilePtr file(OpenForReading(AFileName));
    if (!file) throw FileReadError("Cannot open file \"" + AFileName + "\": " + std::strerror(errno));
    LineReader reader(file.get(), AFileName, FReadTap);
    std::string_view raw;
    while (reader.Next(raw)) {
        if (TakePlainRecord(raw, FLines.Slot())) {
            FLines.Commit();
            ++Line;
        } else if (!TakeLine(raw, Line)) {
            return false;
        }
    }
    reader.ReadRest();
    FHexOK = Count() > 0;
    return true;
}

}  // namespace bootload
