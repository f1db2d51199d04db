// Fuzzes THEXEditer::ReadHEXfile with arbitrary file contents.
//
// Each input is written to a .hex file and read. Besides the sanitizers, two
// things are checked: the records in the list keep their invariants, and the
// outcome (true / refused line / conversion error, Line, the list) agrees with
// a small independent model of the reading rules below.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "firmware/UAPHexEdit.h"
#include "fuzz/FuzzCheck.h"

using bootload::ConvertError;
using bootload::FileReadError;
using bootload::RHexLine;
using bootload::THEXEditer;

using bootload::fuzz::Check;
using bootload::fuzz::Fail;

namespace {

// Both paths stay empty until LLVMFuzzerInitialize has created the directory, which is how
// RemoveTemp knows whether there is anything to delete.
std::string gDir;
std::string gFile;

// The file goes first because rmdir removes only an empty directory. This runs through atexit,
// which abort skips, so a failed check leaves the directory and its last input behind.
void RemoveTemp() {
    if (!gFile.empty()) ::unlink(gFile.c_str());
    if (!gDir.empty()) ::rmdir(gDir.c_str());
}

void WriteInput(const std::uint8_t* data, std::size_t size) {
    const int fd = ::open(gFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) Fail("cannot create", gFile);
    for (std::size_t done = 0; done < size;) {
        // write may take fewer bytes than asked, so the loop continues from the count already
        // done.
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) Fail("cannot write", gFile);
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

// ---------------------------------------------------------------- model

enum class Outcome { Read, Refused, Convert };

// line depends on the outcome: all lines after Read, the refused line's number counted from 1
// after Refused, and the lines accepted before the bad one after Convert. strs holds the accepted
// records in all three cases.
struct ModelOutcome {
    Outcome outcome = Outcome::Read;
    std::int32_t line = 0;          // Line afterwards
    std::string pair;               // conversion text, "$" and the pair
    std::vector<std::string> strs;  // Str of the records in the list
};

// Knows upper-case digits only, so Model must fold a line to upper case before asking.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The conversion text shows each byte as the Latin-1 character of its code,
// in UTF-8, and a NUL byte as U+2400.
std::string Latin1AsUtf8(const std::string& bytes) {
    std::string out;
    for (const char c : bytes) {
        // The unsigned value keeps the shift below from working on a negative char: byte 0xE9
        // becomes 0xC3 0xA9.
        const auto b = static_cast<unsigned char>(c);
        if (b == 0)
            out += "\xE2\x90\x80";
        else if (b < 0x80)
            out += c;
        else
            out += {static_cast<char>(0xC0 | (b >> 6)), static_cast<char>(0x80 | (b & 0x3F))};
    }
    return out;
}

// Lines are judged in order and the first bad one ends the model, so the lines before it are
// exactly those in strs.
ModelOutcome Model(const std::uint8_t* data, std::size_t size) {
    ModelOutcome m;
    std::string text(reinterpret_cast<const char*>(data), size);
    // The cut may fall inside a line; what stands before it is still judged as the last line.
    if (const auto z = text.find('\x1A'); z != std::string::npos) text.resize(z);

    std::vector<std::string> lines;
    std::size_t from = 0;
    // A final line feed starts no further line, but an empty line in between counts and is
    // refused. Empty text gives no lines and the outcome Read.
    while (from < text.size()) {
        const std::size_t lf = text.find('\n', from);
        const std::size_t to = lf == std::string::npos ? text.size() : lf;
        lines.push_back(text.substr(from, to - from));
        from = to + 1;
    }

    for (std::size_t n = 0; n < lines.size(); ++n) {
        std::string s;
        for (char c : lines[n])
            if (c != '\r') s += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
        std::size_t b = 0, e = s.size();
        while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
        while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
        s = s.substr(b, e - b);

        const std::size_t L = s.size();
        bool accepted = false;
        // These tests come before any digit is looked at, so a line without the colon is refused
        // and never becomes a conversion error.
        if (L >= 4 && s[0] == ':' && L <= 511) {
            for (std::size_t p = 1; p < L; p += 2) {
                // When L is even the last pair is a single character: ":00G" gives "00" and then
                // "G", so the conversion text is "$G".
                const std::string pr = s.substr(p, 2);
                for (char c : pr) {
                    if (HexDigit(c) < 0) {
                        m.outcome = Outcome::Convert;
                        m.pair = "$" + Latin1AsUtf8(pr);
                        m.line = static_cast<std::int32_t>(n);
                        return m;
                    }
                }
            }
            const unsigned count = static_cast<unsigned>(HexDigit(s[1]) * 16 + HexDigit(s[2]));
            // The 11 characters besides the data are the colon, two for the count, four for the
            // address, two for the type and two for the checksum.
            if (L == 2 * count + 11) {
                unsigned sum = 0;
                // Stops before the checksum pair. For ":00000001FF" the sum is 1, and 1 + 0xFF =
                // 0x100 has a zero low byte, so the line is accepted.
                for (std::size_t p = 1; p + 2 < L; p += 2)
                    sum += static_cast<unsigned>(HexDigit(s[p]) * 16 + HexDigit(s[p + 1]));
                const unsigned file = static_cast<unsigned>(HexDigit(s[L - 2]) * 16 + HexDigit(s[L - 1]));
                accepted = ((sum + file) & 0xFF) == 0;
            }
        }
        if (!accepted) {
            m.outcome = Outcome::Refused;
            m.line = static_cast<std::int32_t>(n + 1);
            return m;
        }
        m.strs.push_back(s);
    }
    m.line = static_cast<std::int32_t>(lines.size());
    return m;
}

// ---------------------------------------------------------------- invariants

void CheckRecord(const RHexLine& r) {
    Check(!r.Str.empty() && r.Str[0] == ':', "record does not begin with ':'", r.Str);
    // Together with the LenHex check this keeps the indexing of Str below in bounds: with Len 0,
    // LenHex is 5 and the last index read is 10 of 11 characters.
    Check(r.Str.size() == 2u * r.Len + 11, "record length is not 2*Len+11", r.Str);
    Check(r.LenHex == r.Len + 5, "LenHex != Len+5", r.Str);
    Check(r.Data[0] == r.Len, "Data[0] != Len", r.Str);
    Check(r.ChSum == 0 && r.CType == 0, "ChSum/CType set in a listed record", r.Str);
    Check(r.SLen.size() == 2 && r.SAdr.size() == 4 && r.SType.size() == 2 && r.SChSum.size() == 2 &&
              r.SData.size() == 2u * r.Len,
          "text fields have wrong sizes", r.Str);
    for (std::size_t i = 0; i < r.LenHex; ++i) {
        const unsigned v = static_cast<unsigned>(HexDigit(r.Str[2 * i + 1]) * 16 + HexDigit(r.Str[2 * i + 2]));
        Check(r.Data[i] == v, "Data differs from the text", r.Str);
    }
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < r.LenHex; ++i) sum += r.Data[i];
    // The outer remainder turns 256 into 0 when the sum is a multiple of 256; a sum of 1 gives
    // 255, text "FF".
    const unsigned checksum = (256 - sum % 256) % 256;
    Check(static_cast<unsigned>(HexDigit(r.SChSum[0]) * 16 + HexDigit(r.SChSum[1])) == checksum,
          "SChSum differs from the computed checksum", r.Str);
}

// The caller passes how many records the outcome should have left, so a read that stopped early is
// checked for the records before the stop too.
void CheckList(const THEXEditer& h, const ModelOutcome& m, std::int32_t count) {
    Check(h.Count() == count, "Count differs from the model");
    Check(static_cast<std::size_t>(count) <= m.strs.size(), "model holds fewer records");
    for (std::int32_t i = 0; i < count; ++i) {
        // Items returns a copy, and binding it to a const reference keeps it alive for the loop
        // body.
        const RHexLine& r = h.Items(i);
        CheckRecord(r);
        Check(r.Str == m.strs[static_cast<std::size_t>(i)], "Str differs from the model", r.Str);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    if (const char* t = std::getenv("TMPDIR"); t && *t) base = t;
    std::string tmpl = base + "/fuzz_hex_reader-XXXXXX";
    // mkdtemp writes the unique name over the X characters in place, so processes running side by
    // side do not share an input file.
    if (!::mkdtemp(tmpl.data())) Fail("mkdtemp failed in", base);
    gDir = tmpl;
    gFile = gDir + "/input.hex";
    std::atexit(RemoveTemp);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    WriteInput(data, size);
    const ModelOutcome m = Model(data, size);
    // A new reader for each input keeps the list and HexOK from carrying over; it is declared
    // outside the try so that the handlers can still inspect it.
    THEXEditer h;
    std::int32_t line = 0;
    try {
        const bool ok = h.ReadHEXfile(gFile, line);
        Check(h.HexFile() == gFile, "HexFile not set");
        if (ok) {
            Check(m.outcome == Outcome::Read, "read succeeded where the model refuses");
            Check(line == m.line && line == h.Count(), "Line on success");
            // A file without lines reads as true with an empty list, yet HexOK stays false.
            Check(h.HexOK() == (h.Count() > 0), "HexOK != (Count > 0)");
            CheckList(h, m, line);
        } else {
            Check(m.outcome == Outcome::Refused, "read refused where the model does not");
            Check(line == m.line, "Line of the refused line", std::to_string(line) + " vs " + std::to_string(m.line));
            Check(!h.HexOK(), "HexOK after a refusal");
            // The refused line is counted in line but has no record, hence one less.
            CheckList(h, m, line - 1);
        }
    } catch (const ConvertError& e) {
        Check(m.outcome == Outcome::Convert, "conversion error where the model has none", e.what());
        Check(e.Text() == m.pair, "conversion text", e.Text() + " vs " + m.pair);
        Check(std::string(e.what()) == "''" + m.pair + "'' is not a valid integer value", "conversion message");
        // Unlike a refused line, the line with the bad pair is not counted, so line equals the
        // number of records kept.
        Check(line == m.line && e.LinesBefore() == m.line, "Line after a conversion error");
        Check(!h.HexOK(), "HexOK after a conversion error");
        CheckList(h, m, line);
    } catch (const FileReadError& e) {
        Fail("input/output error on a plain file:", e.what());
    }
    return 0;
}
