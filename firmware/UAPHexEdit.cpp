#include "UAPHexEdit.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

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
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && IsBlankOrControl(s[b])) ++b;
    while (e > b && IsBlankOrControl(s[e - 1])) --e;
    if (b != 0 || e != s.size()) s = s.substr(b, e - b);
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
            const char c = FBuf[FPos++];
            if (c == '\x1A') {
                FEnd = true;
                FPos = FLen;
                return any;
            }
            any = true;
            if (c == '\n') return true;
            if (c != '\r') line.push_back(c);
        }
    }

private:
    bool Fill() {
        FLen = std::fread(FBuf, 1, sizeof FBuf, FFile);
        FPos = 0;
        if (FLen == 0) {
            if (std::ferror(FFile))
                throw EInOutError("Cannot read file \"" + FName + "\": " + std::strerror(errno));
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
    unsigned sum = HexValue(rec.SLen, 0, 2) + HexValue(rec.SAdr, 0, 2) + HexValue(rec.SAdr, 2, 2) +
                   HexValue(rec.SType, 0, 2);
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
    for (std::size_t i = 0; i < pairs; ++i) {
        const std::size_t pos = 2 * i + 1;  // 0-based index of the pair's first character
        const std::size_t n = (pos + 1 < L) ? 2 : 1;
        data[i] = static_cast<std::uint8_t>(HexValue(str, pos, n));
    }
    return static_cast<int>(pairs);
}

void THEXEditer::SplitLine(RHexLine& rec) {
    const std::string& s = rec.Str;
    const std::size_t L = s.size();
    rec.Len = 0;
    if (L < 4 || s[0] != ':') return;
    if (L > MaxLineLength) return;  // cannot be a record; left uncut, so the check refuses it
    rec.LenHex = static_cast<std::uint8_t>(HexToBytes(s, rec.Data));
    rec.SLen = s.substr(1, 2);
    rec.Len = static_cast<std::uint8_t>(HexValue(rec.SLen, 0, 2));
    const std::size_t len = rec.Len;
    if (L == 2 * len + 11) {
        rec.SAdr = s.substr(3, 4);
        rec.SType = s.substr(7, 2);
        if (len > 0) rec.SData = s.substr(9, 2 * len);
        rec.SChSum = s.substr(9 + 2 * len, 2);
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

    struct stat st {};
    if (AFileName.empty() || ::stat(AFileName.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        FLastFailure = THexReadFailure::Missing;
        return false;
    }
    if (UpperLine(ExtractFileExt(AFileName)) != ".HEX") {
        FLastFailure = THexReadFailure::BadExtension;
        return false;
    }
    FHexFile = AFileName;
    Line = 0;

    TFile file(std::fopen(AFileName.c_str(), "rb"));
    if (!file) throw EInOutError("Cannot open file \"" + AFileName + "\": " + std::strerror(errno));

    auto reader = std::make_unique<TLineReader>(file.get(), AFileName);
    std::string text;
    while (reader->Next(text)) {
        Trim(text);
        RHexLine rec;
        rec.Str = UpperLine(text);
        try {
            SplitLine(rec);
        } catch (const EConvertError& e) {
            throw EConvertError(e.Text(), Line);
        }
        ++Line;

        // Accepted only when cut completely and the checksum text matches.
        bool ok = !rec.SChSum.empty();
        if (ok) {
            const std::uint8_t sum = ExpectedChecksum(rec);
            ok = rec.SChSum[0] == kUpperHex[sum >> 4] && rec.SChSum[1] == kUpperHex[sum & 0x0F];
        }
        if (!ok) {
            FLastFailure = (rec.Str.size() > MaxLineLength && rec.Str[0] == ':') ? THexReadFailure::TooLong
                                                                                  : THexReadFailure::BadLine;
            return false;
        }
        FItems.push_back(std::move(rec));
    }
    FHexOK = Count() > 0;
    return true;
}

}  // namespace bootload
