#include "firmware/UAPHexEdit.h"

#include "firmware/FileAccess.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace bootload {

namespace {

// -1 for anything that is not an (upper-case) hexadecimal digit. The line is
// upper-cased before conversion, so lower-case letters never reach this.
struct THexDigits {
    std::array<std::int8_t, 256> value{};
    constexpr THexDigits() {
        for (auto& v : value) v = -1;
        for (int c = '0'; c <= '9'; ++c) value[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - '0');
        for (int c = 'A'; c <= 'F'; ++c) value[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'A' + 10);
    }
};
constexpr THexDigits kHex{};

int DigitValue(char c) { return kHex.value[static_cast<unsigned char>(c)]; }

// Value of a run of hexadecimal digits, or the conversion error with the text
// that the number conversion was given ("$" and the digits).
unsigned HexValue(const std::string& s, std::size_t pos, std::size_t count) {
    unsigned v = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const int d = DigitValue(s[pos + k]);
        if (d < 0) throw EConvertError("$" + s.substr(pos, count), 0);
        v = v * 16 + static_cast<unsigned>(d);
    }
    return v;
}

bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 32; }

void Trim(std::string& s) {
    std::size_t e = s.size();
    while (e > 0 && IsBlankOrControl(s[e - 1])) --e;
    s.resize(e);
    std::size_t b = 0;
    while (b < e && IsBlankOrControl(s[b])) ++b;
    if (b != 0) s.erase(0, b);
}

void UpperInPlace(std::string& s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

struct TFileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using TFile = std::unique_ptr<std::FILE, TFileCloser>;

// Reads the file line by line as 8-bit text: LF ends a line, CR is dropped
// wherever it stands (so CR LF ends a line and a lone CR vanishes), byte 26
// ends the text. A last line without a line end still counts; a line end at
// the very end of the file does not start another, empty line.
class TLineReader {
public:
    TLineReader(std::FILE* f, std::string name) : FFile(f), FName(std::move(name)) {}

    bool Next(std::string& line) {
        line.clear();
        bool any = false;
        for (;;) {
            if (FPos == FLen) {
                if (FEnd || !Fill()) return any;
            }
            const char* p = FBuf + FPos;
            const std::size_t n = FLen - FPos;
            const char* lf = static_cast<const char*>(std::memchr(p, '\n', n));
            const std::size_t span = lf ? static_cast<std::size_t>(lf - p) : n;
            if (const char* z = static_cast<const char*>(std::memchr(p, '\x1A', span))) {
                AppendDroppingCR(line, p, static_cast<std::size_t>(z - p));
                FEnd = true;
                FPos = FLen;
                return any || z != p;
            }
            AppendDroppingCR(line, p, span);
            if (lf) {
                FPos += span + 1;
                return true;
            }
            FPos = FLen;
            any = any || n > 0;
        }
    }

    // Upper bound of the number of records, from a pass over the whole file:
    // the lines of at least 11 bytes (the shortest record, ":00000001FF"),
    // and the last line. The file is rewound afterwards. 0 when the file
    // cannot be read or rewound: the read proper then meets the error.
    std::size_t CountRecordLines() {
        std::size_t lines = 1;
        std::size_t run = 0;  // bytes of the current line so far
        for (;;) {
            const std::size_t got = std::fread(FBuf, 1, sizeof FBuf, FFile);
            if (got == 0) break;
            const char* p = FBuf;
            const char* const e = FBuf + got;
            while (const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(e - p)))) {
                run += static_cast<std::size_t>(lf - p);
                if (run >= 11) ++lines;
                run = 0;
                p = lf + 1;
            }
            run += static_cast<std::size_t>(e - p);
        }
        const bool ok = !std::ferror(FFile);
        std::clearerr(FFile);
        return (std::fseek(FFile, 0, SEEK_SET) == 0 && ok) ? lines : 0;
    }

private:
    static void AppendDroppingCR(std::string& line, const char* p, std::size_t n) {
        const char* e = p + n;
        while (p != e) {
            const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(e - p)));
            const char* to = cr ? cr : e;
            line.append(p, static_cast<std::size_t>(to - p));
            p = cr ? cr + 1 : e;
        }
    }

    bool Fill() {
        FLen = std::fread(FBuf, 1, sizeof FBuf, FFile);
        FPos = 0;
        if (FLen == 0) {
            if (std::ferror(FFile)) throw EInOutError("Cannot read file \"" + FName + "\": " + std::strerror(errno));
            FEnd = true;
            return false;
        }
        return true;
    }

    std::FILE* FFile;
    std::string FName;
    char FBuf[1 << 16];
    std::size_t FPos = 0;
    std::size_t FLen = 0;
    bool FEnd = false;
};

// Expected checksum of a split record: two's complement of the byte sum.
std::uint8_t ExpectedChecksum(const RHexLine& rec) {
    unsigned sum =
        HexValue(rec.SLen, 0, 2) + HexValue(rec.SAdr, 0, 2) + HexValue(rec.SAdr, 2, 2) + HexValue(rec.SType, 0, 2);
    for (std::size_t i = 0; i + 1 < rec.SData.size(); i += 2) sum += HexValue(rec.SData, i, 2);
    return static_cast<std::uint8_t>((256 - (sum % 256)) % 256);
}

const char kUpperHex[] = "0123456789ABCDEF";

}  // namespace

EConvertError::EConvertError(std::string text, std::int32_t linesBefore)
    : std::runtime_error("''" + text + "'' is not a valid integer value"),
      FText(std::move(text)),
      FLinesBefore(linesBefore) {}

void THEXEditer::Clear() {
    FItems.clear();
    FItems.shrink_to_fit();
}

const RHexLine& THEXEditer::Items(std::int32_t index) const {
    if (index < 0 || index >= Count())
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    return FItems[static_cast<std::size_t>(index)];
}

std::string THEXEditer::UpperLine(const std::string& s) {
    std::string r = s;
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return r;
}

int THEXEditer::HexToBytes(const std::string& str, std::array<std::uint8_t, 256>& data) {
    const std::size_t L = str.size();
    const std::size_t pairs = L / 2;
    // Callers refuse longer lines before converting; never write beyond Data.
    if (pairs > data.size()) return 0;
    const std::size_t full = L == 0 ? 0 : (L - 1) / 2;  // pairs with both characters
    for (std::size_t i = 0; i < full; ++i) {
        const std::size_t pos = 2 * i + 1;  // 0-based index of the pair's first character
        const int hi = DigitValue(str[pos]);
        const int lo = DigitValue(str[pos + 1]);
        if ((hi | lo) < 0) throw EConvertError("$" + str.substr(pos, 2), 0);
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
    if (L == 2 * len + 11) {
        rec.SAdr.assign(s, 3, 4);
        rec.SType.assign(s, 7, 2);
        if (len > 0) rec.SData.assign(s, 9, 2 * len);
        rec.SChSum.assign(s, 9 + 2 * len, 2);
    }
}

void THEXEditer::CalcChSum(RHexLine& rec) {
    rec.ChSum = ExpectedChecksum(rec);
    rec.SChSum = {kUpperHex[rec.ChSum >> 4], kUpperHex[rec.ChSum & 0x0F]};
}

std::string THEXEditer::ExtractFileExt(const std::string& path) {
    const std::size_t dot = path.find_last_of('.');
    const std::size_t sep = path.find_last_of("\\/");
    if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return {};
    return path.substr(dot);
}

bool THEXEditer::ReadHEXfile(const std::string& AFileName, std::int32_t& Line) {
    Clear();
    FHexOK = false;
    FLastFailure = THexReadFailure::None;

    if (!IsExistingFile(AFileName)) {
        FLastFailure = THexReadFailure::Missing;
        return false;
    }
    if (UpperLine(ExtractFileExt(AFileName)) != ".HEX") {
        FLastFailure = THexReadFailure::BadExtension;
        return false;
    }
    FHexFile = AFileName;
    Line = 0;

    TFile file(OpenForReading(AFileName));
    if (!file) throw EInOutError("Cannot open file \"" + AFileName + "\": " + std::strerror(errno));

    auto reader = std::make_unique<TLineReader>(file.get(), AFileName);
    // Room for every record at once, so that the records are never moved while
    // the list grows. Only an optimisation: without the room the list grows.
    try {
        FItems.reserve(reader->CountRecordLines());
    } catch (const std::exception&) {
    }

    // Fault the list's storage in ahead of use, 2 MiB at a time.
    const RHexLine* faultedBlock = FItems.data();
    std::size_t faulted = 0;  // records of that block already faulted in

    std::string text;
    while (reader->Next(text)) {
        Trim(text);
        UpperInPlace(text);
        if (FItems.data() != faultedBlock) {  // the list grew into a new block
            faultedBlock = FItems.data();
            faulted = FItems.size();
        }
        if (FItems.size() == faulted && FItems.capacity() > faulted) {
            const std::size_t n = std::min(FItems.capacity() - faulted, (std::size_t{2} << 20) / sizeof(RHexLine));
            detail::PrefaultRecords(FItems.data() + faulted, n * sizeof(RHexLine));
            faulted += n;
        }
        // The record is built in place at the end of the list and taken back
        // off when the line is refused or its conversion fails.
        RHexLine& rec = FItems.emplace_back();
        try {
            rec.Str = text;
            SplitLine(rec);
        } catch (const EConvertError& e) {
            FItems.pop_back();
            throw EConvertError(e.Text(), Line);
        } catch (...) {
            FItems.pop_back();
            throw;
        }
        ++Line;

        // Accepted only when cut completely and the checksum text matches.
        bool ok = !rec.SChSum.empty();
        if (ok) {
            unsigned sum = 0;
            for (std::size_t k = 0; k < rec.Len + 4u; ++k) sum += rec.Data[k];
            const unsigned expected = (256 - (sum % 256)) % 256;
            ok = rec.SChSum[0] == kUpperHex[expected >> 4] && rec.SChSum[1] == kUpperHex[expected & 0x0F];
        }
        if (!ok) {
            FLastFailure = (rec.Str.size() > MaxLineLength && rec.Str[0] == ':') ? THexReadFailure::TooLong
                                                                                 : THexReadFailure::BadLine;
            FItems.pop_back();
            return false;
        }
    }
    FHexOK = Count() > 0;
    return true;
}

}  // namespace bootload
