// THEXEditer against real files: every test writes its HEX text into a fresh
// temporary folder and reads it back with ReadHEXfile.

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <cctype>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "firmware/HexText.h"
#include "firmware/UAPHexEdit.h"
#include "tools/process/ChildProcess.h"

namespace bootload {
// The seam through which these tests reach the reader's own steps and its storage.
struct HexReaderSeam {
    static std::string UpperLine(const std::string& s) { return THEXEditer::UpperLine(s); }
    static int HexToBytes(const std::string& s, std::array<std::uint8_t, 256>& d) {
        return THEXEditer::HexToBytes(s, d);
    }
    static void SplitLine(RHexLine& r) { THEXEditer::SplitLine(r); }
    // Lets the storage test measure the memory of the packed list, which Count and Items do not
    // show.
    static std::size_t BytesHeld(const THEXEditer& h) { return h.FLines.BytesHeld(); }
};
}  // namespace bootload

namespace fs = std::filesystem;
using Seam = bootload::HexReaderSeam;
using bootload::ConvertError;
using bootload::FileReadError;
using bootload::HexLineChecksum;
using bootload::HexReadFailure;
using bootload::RHexLine;
using bootload::THEXEditer;

namespace {

// A few well-formed records used to build files.
const std::string kExt = ":020000041D00DD";                               // type 04, upper 0x1D00
// The checksum makes all bytes of the record add up to 0 modulo 256. Here the count 0x10 and the
// data 0 to 15, which add up to 0x78, make 0x88, and 0x100 - 0x88 = 0x78.
const std::string kData = ":10000000000102030405060708090A0B0C0D0E0F78";  // 16 data bytes at 0000
// The bytes 04, 00, 10, 00, DE, AD, BE and EF add up to 0x34C. Its low byte is 4C, and 0x100 -
// 0x4C = 0xB4.
const std::string kData2 = ":04001000DEADBEEFB4";                         // 4 data bytes at 0010
const std::string kEof = ":00000001FF";

// Checksum text of a record body given as hex pairs (count, address, type, data).
std::string WithChecksum(const std::string& body) {
    // The loop starts at 1 to step over the ':' and takes two digits at a time. The body must hold
    // whole pairs of hex digits: a lone last digit would be left out of the sum, and stoul throws
    // on a pair that does not begin with a number.
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 1; i + 1 < body.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(body.substr(i, 2), nullptr, 16)));
    return body + fmt::format("{:02X}", HexLineChecksum(bytes.data(), bytes.size()));
}

std::string Join(const std::vector<std::string>& lines, const std::string& eol, bool finalEol = true) {
    std::string s;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        s += lines[i];
        // The last line gets its line end only with finalEol. An extra `eol` after a joined text
        // that already has one therefore makes an empty line, which several refused cases rely on.
        if (i + 1 < lines.size() || finalEol) s += eol;
    }
    return s;
}

std::vector<RHexLine> Records(const THEXEditer& h) { return {h.begin(), h.end()}; }

// What every record held by the list must satisfy.
void ExpectRecordInvariants(const RHexLine& r) {
    // An ASSERT leaves only this helper, not the calling test. It is needed because the lines
    // below read the first character and subtract 2 from the size, which would wrap for an empty
    // text.
    ASSERT_FALSE(r.Str.empty());
    EXPECT_EQ(r.Str[0], ':');
    // The ':' is one character, and count, address, type and checksum are five bytes or ten
    // digits, which makes 11 beside the data. A record of 16 bytes has 2 * 16 + 11 = 43 characters
    // and 16 + 5 = 21 raw bytes.
    EXPECT_EQ(r.Str.size(), 2u * r.Len + 11);
    EXPECT_EQ(r.LenHex, r.Len + 5);
    EXPECT_EQ(r.Data[0], r.Len);
    EXPECT_EQ(r.CType, 0);
    EXPECT_EQ(r.ChSum, 0);
    // A text that is already upper case does not change under UpperLine, so this shows that the
    // stored line was converted.
    EXPECT_EQ(r.Str, Seam::UpperLine(r.Str));
    // The checksum that the texts call for is the one the line ends in, and the one its bytes hold.
    const std::string body = r.Str.substr(0, r.Str.size() - 2);
    EXPECT_EQ(WithChecksum(body), r.Str);
    EXPECT_EQ(body + r.SChSum, r.Str);
    // Without the ':' and the checksum, the four cut fields joined in order must give the line
    // back, so no digit is lost or taken twice.
    EXPECT_EQ(r.SLen + r.SAdr + r.SType + r.SData, body.substr(1));
    EXPECT_EQ(r.Data[4u + r.Len], HexLineChecksum(r.Data.data(), 4u + r.Len));
}

class HexFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The counter separates the tests within one process and the process tag separates test
        // programs running at once, so no two of them share a folder.
        static int serial = 0;
        FDir = fs::temp_directory_path() /
               ("hexreader-" + bootload::testing::ProcessTag() + "-" + std::to_string(serial++));
        // create_directories returns false for a folder that already exists, so a leftover of the
        // same name must go first or the assertion below would fail.
        fs::remove_all(FDir);
        ASSERT_TRUE(fs::create_directories(FDir));
    }
    void TearDown() override {
        // With an error code a folder that cannot be removed does not throw out of the teardown.
        std::error_code ec;
        fs::remove_all(FDir, ec);
    }

    std::string Write(const std::string& name, const std::string& bytes) {
        const fs::path p = FDir / name;
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before the reader opens it. Binary mode keeps CR, LF and Ctrl-Z as the test wrote them
        // on each platform.
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }

    // Reads `bytes` as file `name`; Line starts at 0 as the caller's does.
    bool Read(const std::string& bytes, std::int32_t& line, const std::string& name = "fw.hex") {
        line = 0;
        return FHex.ReadHEXfile(Write(name, bytes), line);
    }

    fs::path FDir;
    THEXEditer FHex;
};

// ---------------------------------------------------------------- basics

TEST(HexReaderBasics, FreshReaderIsEmpty) {
    THEXEditer h;
    EXPECT_EQ(h.Count(), 0);
    EXPECT_FALSE(h.HexOK());
    EXPECT_EQ(h.HexFile(), "");
    EXPECT_EQ(h.HexFilePath(), "");
    EXPECT_THROW(h.Items(0), std::out_of_range);
}

TEST(HexReaderBasics, UpperLineTouchesOnlyAsciiLetters) {
    EXPECT_EQ(Seam::UpperLine(":0a1bcdefz"), ":0A1BCDEFZ");
    // Bytes above 127 pass through unchanged whatever the locale would make of them. The ';' stays
    // too, and the g becomes G although it is no hex digit.
    EXPECT_EQ(Seam::UpperLine("\xe4\xb5 ;g"), "\xe4\xb5 ;G");
    EXPECT_EQ(Seam::UpperLine(""), "");
}

TEST(HexReaderBasics, HexToBytesConvertsEveryPairAndALoneLastDigit) {
    std::array<std::uint8_t, 256> d{};
    EXPECT_EQ(Seam::HexToBytes(":ABC", d), 2);  // even length: the last pair is the single digit C
    EXPECT_EQ(d[0], 0xAB);
    EXPECT_EQ(d[1], 0x0C);
    d = {};
    // Eleven characters are the ':' and five pairs, so five bytes are written. d[5] keeps the 0 it
    // was given before the call.
    EXPECT_EQ(Seam::HexToBytes(":00000001FF", d), 5);
    EXPECT_EQ((std::vector<int>{d[0], d[1], d[2], d[3], d[4], d[5]}), (std::vector<int>{0, 0, 0, 1, 0xFF, 0}));
}

TEST(HexReaderBasics, HexToBytesNeverWritesBeyondData) {
    // Data sits on the heap with guard bytes behind it: the ASan build reports any write past the
    // block, the guard check any write past Data in every build.
    struct Guarded {
        std::array<std::uint8_t, 256> data;
        std::array<std::uint8_t, 64> guard;
    };
    // The lengths lie around the point where Data is full. A line of 513 characters holds 256
    // pairs and fills it exactly, while 514 characters would need a 257th byte.
    for (std::size_t L : {4u, 511u, 512u, 513u, 514u, 515u, 600u, 100000u}) {
        auto g = std::make_unique<Guarded>();
        g->data.fill(0x5A);
        g->guard.fill(0xC3);
        // The filler is a valid digit, so the conversion cannot end early with a ConvertError and
        // really comes to the end of Data.
        const std::string line = ":" + std::string(L - 1, 'A');
        const int n = Seam::HexToBytes(line, g->data);
        EXPECT_LE(n, 256) << L;
        // Up to 513 characters the count must be half the length, rounded down: 4 gives 2, 511
        // gives 255 and 513 gives 256. Beyond that only the upper limit of 256 is asked for.
        if (L <= 513) {
            EXPECT_EQ(n, static_cast<int>(L / 2)) << L;
        }
        for (std::uint8_t b : g->guard) ASSERT_EQ(b, 0xC3) << "write beyond Data for a line of " << L;

        RHexLine rec;
        rec.Str = line;
        Seam::SplitLine(rec);
        if (L > THEXEditer::MaxLineLength) {
            EXPECT_EQ(rec.SChSum, "") << "a line this long is never cut";
        }
    }
}

TEST(HexReaderBasics, ExtractFileExtTakesTheLastDotAfterTheLastSeparator) {
    // The backslash counts as a separator on every platform. The extension keeps its dot and its
    // letter case, so "fw." yields "." and a path without a dot in its last part yields an empty
    // text.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"fw.hex", ".hex"}, {"FW.HEX", ".HEX"},    {"a/b/fw.Hex", ".Hex"},  {"fw.hex.txt", ".txt"}, {"fw", ""},
        {"dir.hex/fw", ""}, {"C:\\a.hex\\fw", ""}, {"C:\\a\\fw.hx", ".hx"}, {"fw.", "."},           {".hex", ".hex"},
        {"", ""},
    };
    for (const auto& [path, ext] : cases) EXPECT_EQ(THEXEditer::ExtractFileExt(path), ext) << path;
}

// ---------------------------------------------------------------- worked examples

TEST_F(HexFileTest, EndOfFileRecordFieldByField) {
    std::int32_t line = 0;
    ASSERT_TRUE(Read(kEof + "\n", line));
    ASSERT_EQ(FHex.Count(), 1);
    const RHexLine& r = FHex.Items(0);
    EXPECT_EQ(r.Str, ":00000001FF");
    EXPECT_EQ(r.SLen, "00");
    EXPECT_EQ(r.SAdr, "0000");
    EXPECT_EQ(r.SType, "01");
    EXPECT_EQ(r.SData, "");
    EXPECT_EQ(r.SChSum, "FF");
    EXPECT_EQ(r.LenHex, 5);
    EXPECT_EQ(r.Len, 0);
    EXPECT_EQ(r.CType, 0);
    EXPECT_EQ(r.ChSum, 0);
    // The whole array is compared, so the bytes behind the record's five must be 0 as well. Only
    // the type and the checksum differ from 0 here.
    std::array<std::uint8_t, 256> want{};
    want[3] = 0x01;
    want[4] = 0xFF;
    EXPECT_EQ(r.Data, want);
}

TEST_F(HexFileTest, ExtendedAddressRecordInLowerCaseFieldByField) {
    std::int32_t line = 0;
    ASSERT_TRUE(Read(":020000040000fa\r\n", line));
    ASSERT_EQ(FHex.Count(), 1);
    const RHexLine& r = FHex.Items(0);
    EXPECT_EQ(r.Str, ":020000040000FA");
    EXPECT_EQ(r.SLen, "02");
    EXPECT_EQ(r.SAdr, "0000");
    EXPECT_EQ(r.SType, "04");
    EXPECT_EQ(r.SData, "0000");
    EXPECT_EQ(r.SChSum, "FA");
    EXPECT_EQ(r.LenHex, 7);
    EXPECT_EQ(r.Len, 2);
    EXPECT_EQ(r.CType, 0);
    EXPECT_EQ(r.ChSum, 0);
    // The checksum follows the data, at index 4 + Len = 6. The bytes 02 and 04 add up to 6, and
    // 0x100 - 6 = 0xFA.
    std::array<std::uint8_t, 256> want{};
    want[0] = 0x02;
    want[3] = 0x04;
    want[6] = 0xFA;
    EXPECT_EQ(r.Data, want);
}

// ---------------------------------------------------------------- whole files that are read

TEST_F(HexFileTest, EmptyFileIsAGoodReadWithoutRecords) {
    // Starts at a value other than 0, so that the 0 expected below can only come from the reader,
    // which has no line to count here.
    std::int32_t line = 99;
    ASSERT_TRUE(FHex.ReadHEXfile(Write("empty.hex", ""), line));
    EXPECT_EQ(line, 0);
    EXPECT_EQ(FHex.Count(), 0);
    // A read can succeed and still leave HexOK false: it also needs at least one record.
    EXPECT_FALSE(FHex.HexOK());
    EXPECT_EQ(FHex.LastFailure(), HexReadFailure::None);
}

// LF, CR LF, no final line end, a lone CR dropped, Ctrl-Z ending the text and
// blanks around records: all give the list of the plain LF file.
TEST_F(HexFileTest, LineEndVariantsGiveIdenticalLists) {
    const std::vector<std::string> recs = {kExt, kData, kData2, kEof};
    std::int32_t line = 0;
    // This read is the reference for the variants. Its records are checked in full here, so
    // comparing the others with them is enough.
    ASSERT_TRUE(Read(Join(recs, "\n"), line));
    const std::vector<RHexLine> want = Records(FHex);
    ASSERT_EQ(want.size(), 4u);
    for (const RHexLine& r : want) ExpectRecordInvariants(r);

    // Blanks and control characters are dropped at the ends of a line, and a CR anywhere in it.
    // Whatever follows a Ctrl-Z, even text that is no record, has no effect on the list.
    const std::vector<std::pair<std::string, std::string>> variants = {
        {"CR LF", Join(recs, "\r\n")},
        {"LF, no final line end", Join(recs, "\n", false)},
        {"CR LF, no final line end", Join(recs, "\r\n", false)},
        {"mixed LF and CR LF", kExt + "\r\n" + kData + "\n" + kData2 + "\r\n" + kEof},
        {"lone CR inside a record", kExt + "\n:1000\r0000000102030405060708090A0B0C0D0E0F78\n" + kData2 + "\n" + kEof},
        {"CR CR LF", Join(recs, "\r\r\n")},
        {"Ctrl-Z after the last line end", Join(recs, "\r\n") + "\x1A" + "garbage\r\n\r\n"},
        {"Ctrl-Z right after the last record", Join(recs, "\r\n", false) + "\x1A\r\n"},
        {"blanks, tabs and control characters around records",
         "  " + kExt + "\t\n\t" + kData + " \n\v\f" + kData2 + "\x01\n" + kEof + "   "},
        {"lower case", Join({kExt, ":10000000000102030405060708090a0b0c0d0e0f78", ":04001000deadbeefb4", kEof}, "\n")},
    };
    for (const auto& [what, text] : variants) {
        SCOPED_TRACE(what);
        line = 0;
        ASSERT_TRUE(Read(text, line));
        EXPECT_EQ(line, 4);
        EXPECT_TRUE(FHex.HexOK());
        const std::vector<RHexLine> got = Records(FHex);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(got[i] == want[i]) << "record " << i;
    }
}

TEST_F(HexFileTest, LinesAfterTheEndOfFileRecordAreReadAndTested) {
    std::int32_t line = 0;
    ASSERT_TRUE(Read(Join({kExt, kEof, kData, kEof}, "\n"), line));
    EXPECT_EQ(line, 4);
    EXPECT_EQ(FHex.Count(), 4);
    EXPECT_EQ(FHex.Items(2).Str, kData);

    // Line counts the refused line, so it is 3, while the list holds the two records before it.
    ASSERT_FALSE(Read(Join({kExt, kEof, "not a record"}, "\n"), line));
    EXPECT_EQ(line, 3);
    EXPECT_EQ(FHex.Count(), 2);
}

TEST_F(HexFileTest, CtrlZAtTheStartGivesAnEmptyText) {
    // Line goes from 5 to 0 and the read succeeds, just as for an empty file, although a valid
    // record stands behind the Ctrl-Z.
    std::int32_t line = 5;
    ASSERT_TRUE(Read("\x1A" + kEof + "\n", line));
    EXPECT_EQ(line, 0);
    EXPECT_EQ(FHex.Count(), 0);
    EXPECT_FALSE(FHex.HexOK());
}

TEST_F(HexFileTest, LineIsResetToZeroAfterTheExtensionTest) {
    std::int32_t line = 1234;
    ASSERT_TRUE(FHex.ReadHEXfile(Write("a.hex", Join({kExt, kEof}, "\n")), line));
    EXPECT_EQ(line, 2);
}

TEST_F(HexFileTest, LongestRecordFitsExactly) {
    // Count 250: 2*250 + 11 = 511 characters, LenHex 255, the checksum in Data[254].
    std::string body = ":FA000000";
    // The data are a pattern whose bytes differ at the ends: the first is 3, and the last is 249 *
    // 7 + 3 = 1746, whose low byte is 210. A shifted or cut record would show. The digits are made
    // in lower case, so UpperLine is needed before the checksum is added.
    for (int i = 0; i < 250; ++i) body += fmt::format("{:02x}", (i * 7 + 3) & 0xFF);
    const std::string rec = WithChecksum(Seam::UpperLine(body));
    ASSERT_EQ(rec.size(), THEXEditer::MaxLineLength);
    std::int32_t line = 0;
    ASSERT_TRUE(Read(Join({kExt, rec, kEof}, "\r\n"), line));
    ASSERT_EQ(FHex.Count(), 3);
    const RHexLine& r = FHex.Items(1);
    ExpectRecordInvariants(r);
    EXPECT_EQ(r.Len, 250);
    EXPECT_EQ(r.LenHex, 255);
    EXPECT_EQ(r.SData.size(), 500u);
    EXPECT_EQ(r.Data[4], 3);
    EXPECT_EQ(r.Data[253], (249 * 7 + 3) & 0xFF);
    // The line has 511 characters, so its checksum digits are at 509 and 510. They must agree with
    // the byte at 4 + 250 = 254, which leaves a single unused byte at the end of Data.
    EXPECT_EQ(static_cast<unsigned long>(r.Data[254]), std::stoul(rec.substr(509, 2), nullptr, 16));
    EXPECT_EQ(r.Data[255], 0);
}

// ---------------------------------------------------------------- refused lines

struct RefusedCase {
    const char* what;
    // The text is written to disk exactly as given, so a case must bring its own line ends. `line`
    // counts from 1.
    std::string text;   // the whole file
    std::int32_t line;  // number of the refused line
    HexReadFailure why;
};

// The fixture gives each case a fresh folder and a fresh reader, and the parameter brings the text
// and the expected refusal.
class RefusedLineTest : public HexFileTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedLineTest, ReadStopsAtTheRefusedLine) {
    const RefusedCase& c = GetParam();
    std::int32_t line = 0;
    EXPECT_FALSE(Read(c.text, line));
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(FHex.Count(), c.line - 1) << "the records before the refused line stay";
    EXPECT_FALSE(FHex.HexOK());
    EXPECT_EQ(FHex.LastFailure(), c.why);
    for (const RHexLine& r : FHex) ExpectRecordInvariants(r);
}

std::string LongLine(std::size_t length, char fill) {
    std::string s = ":";
    // The length includes the ':', so LongLine(512, '0') has 511 zeros and is one character over
    // the limit.
    s.resize(length, fill);
    return s;
}

// Count 251 (0xFB) with its right checksum: 513 characters, one pair too many for Data.
std::string Count251Record() {
    std::string body = ":FB000000";
    // Nine characters of head, 502 of data and two of checksum make 513. Count and checksum agree,
    // so the length alone is what the reader can object to.
    body.append(2 * 251, 'A');
    return WithChecksum(body);
}

// Where a case changes the count, the checksum is adapted, so that only the length is wrong: a
// count of 05 calls for 21 characters and the line has 19. The ':' is tested before the length,
// which is why 600 zeros are a BadLine and not TooLong. Both tests come before the conversion, and
// a line under 4 characters is not converted, so ":GG" is refused without a ConvertError.
const RefusedCase kRefused[] = {
    {"extra empty line after the last record", Join({kExt, kData, kEof}, "\n") + "\n", 4, HexReadFailure::BadLine},
    {"extra empty line, CR LF", Join({kExt, kData, kEof}, "\r\n") + "\r\n", 4, HexReadFailure::BadLine},
    {"empty line in the middle", Join({kExt, "", kEof}, "\n"), 2, HexReadFailure::BadLine},
    {"empty first line", "\n" + kEof, 1, HexReadFailure::BadLine},
    {"blank-only line", Join({kExt, " \t ", kEof}, "\n"), 2, HexReadFailure::BadLine},
    {"lone CR as the last line", Join({kExt, kEof}, "\n") + "\r", 3, HexReadFailure::BadLine},
    {"checksum one too high, data record", Join({kExt, ":04001000DEADBEEFB5"}, "\n"), 2, HexReadFailure::BadLine},
    {"checksum one too low", Join({kExt, ":04001000DEADBEEFB3", kEof}, "\n"), 2, HexReadFailure::BadLine},
    {"checksum one too high wraps: 00 instead of FF", ":0000000100", 1, HexReadFailure::BadLine},
    {"checksum one too low wraps: FF instead of 00", Join({kExt, ":01000000FFFF"}, "\n"), 2, HexReadFailure::BadLine},
    {"one data digit too few", Join({kExt, ":04001000DEADBEEB4"}, "\n"), 2, HexReadFailure::BadLine},
    {"one data digit too many", Join({kExt, ":04001000DEADBEEFFB4"}, "\n"), 2, HexReadFailure::BadLine},
    {"checksum digit missing", Join({kExt, kData, ":00000001F"}, "\n"), 3, HexReadFailure::BadLine},
    {"count says more than the line holds", Join({kExt, ":05001000DEADBEEFB3"}, "\n"), 2, HexReadFailure::BadLine},
    {"count says less than the line holds", Join({kExt, ":03001000DEADBEEFB5"}, "\n"), 2, HexReadFailure::BadLine},
    {"does not begin with ':' (valid record behind it)", Join({kExt, "020000041D00DD"}, "\n"), 2,
     HexReadFailure::BadLine},
    {"';' instead of ':'", Join({kExt, ";00000001FF"}, "\n"), 2, HexReadFailure::BadLine},
    {"a letter before ':'", Join({kExt, "x:00000001FF"}, "\n"), 2, HexReadFailure::BadLine},
    {"byte-order mark before line 1", "\xEF\xBB\xBF" + Join({kExt, kEof}, "\r\n"), 1, HexReadFailure::BadLine},
    {"':' alone", Join({kExt, ":"}, "\n"), 2, HexReadFailure::BadLine},
    {"shorter than 4 with non-digits: no conversion", Join({kExt, ":GG"}, "\n"), 2, HexReadFailure::BadLine},
    {"4 characters", Join({kExt, ":000"}, "\n"), 2, HexReadFailure::BadLine},
    {"512 characters", Join({kExt, LongLine(512, '0')}, "\n"), 2, HexReadFailure::TooLong},
    {"count 251 with the right checksum (513 characters)", Join({kExt, Count251Record(), kEof}, "\n"), 2,
     HexReadFailure::TooLong},
    {"long line with non-digits is refused, not converted", Join({kExt, kData, LongLine(700, 'G')}, "\n"), 3,
     HexReadFailure::TooLong},
    {"100,000 characters", Join({kExt, LongLine(100000, 'F'), kEof}, "\n"), 2, HexReadFailure::TooLong},
    {"3 MiB characters, more than one read block", Join({kExt, LongLine(3 << 20, 'F'), kEof}, "\n"), 2,
     HexReadFailure::TooLong},
    {"long line without ':' is an ordinary refusal", Join({kExt, std::string(600, '0')}, "\n"), 2,
     HexReadFailure::BadLine},
};

// A test name may hold only letters, digits and underscores, so other characters are replaced. Two
// descriptions could become equal that way, and the index in front keeps the names unique.
INSTANTIATE_TEST_SUITE_P(Cases, RefusedLineTest, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) {
                             std::string n;
                             // The cast is needed because isalnum is undefined for the negative
                             // values a plain char can have.
                             for (const char* p = info.param.what; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return std::to_string(info.index) + "_" + n;
                         });

// ---------------------------------------------------------------- conversion errors

struct ConvertCase {
    const char* what;
    std::string badLine;
    // The pair is the text as the reader shows it: upper-cased, and with bytes outside ASCII
    // turned into UTF-8, so it can be longer than two characters.
    std::string pair;  // the text given to the conversion: "$" and the pair
};

class ConvertErrorTest : public HexFileTest, public ::testing::WithParamInterface<ConvertCase> {};

TEST_P(ConvertErrorTest, RaisesWithThePairTextAndKeepsTheLinesBefore) {
    const ConvertCase& c = GetParam();
    std::int32_t line = 0;
    try {
        // The bad line is the third of four. The records before it must stay, and the valid one
        // behind it must not be read.
        Read(Join({kExt, kData, c.badLine, kEof}, "\r\n"), line);
        FAIL() << "no ConvertError";
    } catch (const ConvertError& e) {
        EXPECT_EQ(std::string(e.what()), "''" + c.pair + "'' is not a valid integer value");
        EXPECT_EQ(e.Text(), c.pair);
        EXPECT_EQ(e.LinesBefore(), 2);
    }
    // A conversion error leaves Line at the last good line, here 2. A refused line would have been
    // counted and given 3. Callers that name the bad line must treat the two differently.
    EXPECT_EQ(line, 2);
    EXPECT_EQ(FHex.Count(), 2);
    EXPECT_FALSE(FHex.HexOK());
    EXPECT_EQ(FHex.Items(1).Str, kData);
}

// Pairs are counted from behind the ':', so ":020000G1..." fails at its fourth pair. Four
// characters are enough for a conversion, so ":GGG" raises. String literals are split after a hex
// escape, because it would otherwise swallow the digits that follow. Texts with a NUL byte are
// built with their length, 16 and 15, since the constructor would stop at the NUL.
const ConvertCase kConvert[] = {
    {"G in the type pair", ":020000G11D00DD", "$G1"},
    {"lower-case g is upper-cased first", ":020000g11D00DD", "$G1"},
    {"G in the count pair", ":G20000041D00DD", "$G2"},
    {"semicolon", ":02000004;D00DD", "$;D"},
    {"blank inside", ":02000004 1D00DD", "$ 1"},
    {"tab inside", ":0200\t0041D00DD", "$\t0"},
    {"G as the single last digit of an even-length line", ":020000041D00DDG", "$G"},
    {"only the first bad pair counts", ":0G00000X1D00DD", "$0G"},
    {"G in a line of the right length and checksum digits", ":00000001FG", "$FG"},
    {"4 characters are converted", ":GGG", "$GG"},
    // The text is UTF-8 and whole: a byte above 127 is the Latin-1 character of its code, a NUL byte,
    // which would end the message there, shows as U+2400.
    {"non-ASCII byte",
     ":02\xB5"
     "0000041D00DD",
     "$\xC2\xB5"
     "0"},
    {"byte 255",
     ":020000\xFF"
     "41D00DD",
     "$\xC3\xBF"
     "4"},
    {"UTF-8 text is read byte by byte",
     ":02\xE4\xB8\xAD"
     "00041D00DD",
     "$\xC3\xA4\xC2\xB8"},
    {"NUL byte first in the pair",
     std::string(":02\0"
                 "0000041D00DD",
                 16),
     "$\xE2\x90\x80"
     "0"},
    {"NUL byte second in the pair, text goes on behind it",
     std::string(":020000F\0"
                 "1D00DD",
                 15),
     "$F\xE2\x90\x80"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ConvertErrorTest, ::testing::ValuesIn(kConvert),
                         [](const ::testing::TestParamInfo<ConvertCase>& info) {
                             std::string n;
                             for (const char* p = info.param.what; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return std::to_string(info.index) + "_" + n;
                         });

// Long records are converted many digits at a time: every byte value reads back in either letter case, and a
// character just outside the digits' ranges is refused in every place of the line.
TEST_F(HexFileTest, EveryByteInEitherCaseAndEveryNearDigitInEveryPlace) {
    std::vector<std::string> lines{kExt};
    // Sixteen records of 16 bytes cover the values 0 to 255, and record k holds 16k to 16k + 15.
    // They all have the address 0000, which this reader accepts.
    for (int first = 0; first < 256; first += 16) {
        std::string body = ":100000";  // 16 bytes
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", first);
        // This pair only holds the place of the record type. It is overwritten with "00" below,
        // before the checksum is made.
        body += pair;
        for (int b = first; b < first + 16; ++b) {
            // Records whose first value is an odd multiple of 16 are written in lower case, the
            // others in upper case, so both kinds go through one file.
            std::snprintf(pair, sizeof pair, first % 32 ? "%02x" : "%02X", b);
            body += pair;
        }
        body.replace(7, 2, "00");
        lines.push_back(WithChecksum(body));
    }
    lines.push_back(kEof);
    std::int32_t line = 0;
    ASSERT_TRUE(Read(Join(lines, "\r\n"), line));
    // The 16 data records stand between the address record and the end record, which makes 18.
    // That is also why the loop below begins at item 1.
    ASSERT_EQ(FHex.Count(), 18);
    for (int k = 0; k < 16; ++k) {
        const RHexLine r = FHex.Items(1 + k);
        for (int b = 0; b < 16; ++b) ASSERT_EQ(r.Data[4 + b], 16 * k + b) << "line " << k + 2 << ", byte " << b;
    }

    // Position 0 is left out, because a line without ':' is refused before conversion. The
    // characters adjoin the ranges 0-9, A-F and a-f on both sides. B0, C1 and E1 are '0', 'A' and
    // 'a' with the top bit set, which a conversion that drops that bit would accept.
    for (std::size_t at = 1; at < kData.size(); ++at)
        for (const char bad : {'/', ':', '@', 'G', '`', 'g', ' ', '\0', '\x80', '\xB0', '\xC1', '\xE1'}) {
            std::string text = kData;
            text[at] = bad;
            SCOPED_TRACE("character " + std::to_string(static_cast<unsigned char>(bad)) + " at " + std::to_string(at));
            const std::string file = Join({kExt, text, kEof}, "\n");
            // Only at the end of the line are the blank and the NUL trimmed. The line is then one
            // digit short and is refused, instead of raising. Without the cast, 0x80 and above
            // would be negative where char is signed and fall into this branch.
            if (at + 1 == kData.size() && static_cast<unsigned char>(bad) <= 32)
                EXPECT_FALSE(Read(file, line));  // trimmed off the end: a digit short
            else
                EXPECT_THROW(Read(file, line), ConvertError);
            // Whichever way the read ends, the address record before the bad line is what remains,
            // and nothing is left of the previous round.
            EXPECT_EQ(FHex.Count(), 1);
        }
}

TEST_F(HexFileTest, ConversionErrorOnTheFirstLine) {
    std::int32_t line = 0;
    EXPECT_THROW(Read(":G100\n:00000001FF", line), ConvertError);
    // Line stays 0 when the first line raises, since no line was read well before it.
    EXPECT_EQ(line, 0);
    EXPECT_EQ(FHex.Count(), 0);
    EXPECT_FALSE(FHex.HexOK());
}

// ---------------------------------------------------------------- names

TEST_F(HexFileTest, ExtensionTestInAnyLetterCase) {
    const std::string good = Join({kExt, kEof}, "\n");
    // The names include one with several dots and one that is nothing but the extension.
    for (const char* name : {"FW.HEX", "fw.hex", "fw.Hex", "v1.2.hex", ".hex"}) {
        std::int32_t line = 0;
        EXPECT_TRUE(FHex.ReadHEXfile(Write(name, good), line)) << name;
        EXPECT_EQ(line, 2) << name;
        EXPECT_EQ(FHex.HexFile(), (FDir / name).string());
    }
}

TEST_F(HexFileTest, WrongExtensionTouchesNeitherLineNorHexFile) {
    const std::string good = Join({kExt, kData, kEof}, "\n");
    std::int32_t line = 0;
    const std::string first = Write("first.hex", good);
    ASSERT_TRUE(FHex.ReadHEXfile(first, line));
    ASSERT_TRUE(FHex.HexOK());
    // This folder lets "dir.hex/fw" exist: an extension in the folder's name must not count for
    // the file.
    fs::create_directory(FDir / "dir.hex");
    for (const char* name : {"fw.hx", "fw.hex.txt", "fw", "fw.", "fw.hexx", "dir.hex/fw"}) {
        SCOPED_TRACE(name);
        // 42 is a value no read here would produce, so finding it again shows that Line was not
        // touched.
        line = 42;
        EXPECT_FALSE(FHex.ReadHEXfile(Write(name, good), line));
        EXPECT_EQ(line, 42);
        // The name of the last accepted file stays although its records are gone. HexFile alone
        // therefore does not tell that data are loaded; HexOK does.
        EXPECT_EQ(FHex.HexFile(), first);
        EXPECT_EQ(FHex.Count(), 0);
        EXPECT_FALSE(FHex.HexOK());
        EXPECT_EQ(FHex.LastFailure(), HexReadFailure::BadExtension);
        ASSERT_TRUE(FHex.ReadHEXfile(first, line));  // refill for the next name
    }
}

TEST_F(HexFileTest, MissingFileOrFolderAfterAGoodRead) {
    const std::string first = Write("first.hex", Join({kExt, kData, kEof}, "\n"));
    fs::create_directory(FDir / "folder.hex");
    // "missing.txt" has a wrong extension too, and still the failure expected is Missing: whether
    // the file exists is tested before its extension. A folder and an empty name count as missing
    // as well.
    const std::vector<std::string> names = {(FDir / "missing.hex").string(), (FDir / "folder.hex").string(),
                                            (FDir / "missing.txt").string(), ""};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::int32_t line = 0;
        // Each name starts from a loaded list, so that the empty list expected afterwards shows
        // that the failed call cleared it.
        ASSERT_TRUE(FHex.ReadHEXfile(first, line));
        ASSERT_EQ(FHex.Count(), 3);
        line = 42;
        EXPECT_FALSE(FHex.ReadHEXfile(name, line));
        EXPECT_EQ(line, 42);
        EXPECT_EQ(FHex.Count(), 0);
        EXPECT_FALSE(FHex.HexOK());
        EXPECT_EQ(FHex.HexFile(), first);
        EXPECT_EQ(FHex.LastFailure(), HexReadFailure::Missing);
    }
}

// ---------------------------------------------------------------- HexOK and the list

TEST_F(HexFileTest, HexOKOnlyAfterACompleteReadWithRecords) {
    struct Step {
        std::string text;
        bool ok;
        bool hexOK;
        std::int32_t count;
    };
    // The steps run in order on one reader, so a good read follows a failed or an empty one and
    // the reverse. HexOK and the list must reflect the latest read and nothing of the one before.
    const Step steps[] = {
        {Join({kExt, kEof}, "\n"), true, true, 2},    {"", true, false, 0},
        {Join({kExt, kData}, "\n"), true, true, 2},  // no end-of-file record needed
        {Join({kExt, "bad"}, "\n"), false, false, 1}, {kEof, true, true, 1},
    };
    for (const Step& s : steps) {
        std::int32_t line = 0;
        EXPECT_EQ(Read(s.text, line), s.ok);
        EXPECT_EQ(FHex.HexOK(), s.hexOK);
        EXPECT_EQ(FHex.Count(), s.count);
    }
    std::int32_t line = 0;
    EXPECT_THROW(Read(":G100", line), ConvertError);
    EXPECT_FALSE(FHex.HexOK());
}

TEST_F(HexFileTest, ItemsOutsideTheListThrow) {
    std::int32_t line = 0;
    ASSERT_TRUE(Read(Join({kExt, kData, kEof}, "\n"), line));
    // The index 3 equals Count and is the first one outside. The extreme values would show a range
    // test that overflows or that converts the index carelessly.
    for (std::int32_t i : {-1, 3, 4, INT32_MIN, INT32_MAX}) EXPECT_THROW(FHex.Items(i), std::out_of_range) << i;
    EXPECT_NO_THROW(FHex.Items(0));
    EXPECT_NO_THROW(FHex.Items(2));
    EXPECT_EQ(FHex[2].Str, kEof);
}

TEST_F(HexFileTest, ListCanBeClearedAndFilledByHand) {
    std::int32_t line = 0;
    ASSERT_TRUE(Read(kEof, line));
    RHexLine r = FHex.Items(0);
    // The text no longer fits the record's bytes, so a list that rebuilt the line from them would
    // give the wrong text back for the added record.
    r.Str = "changed";
    EXPECT_EQ(FHex.Items(0).Str, kEof) << "Items yields the stored record, a copy is independent";
    FHex.Add(r);
    EXPECT_EQ(FHex.Count(), 2);
    EXPECT_EQ(FHex.Items(1).Str, "changed");
    FHex.Clear();
    EXPECT_EQ(FHex.Count(), 0);
}

// ---------------------------------------------------------------- operating-system errors

// Reading path, which exists but cannot be opened, raises an FileReadError that
// names the file and leaves nothing loaded.
void ExpectCannotBeOpened(THEXEditer& hex, const std::string& path, const std::string& name) {
    // Opening comes after the tests for existence and extension. By then Line has been set to 0
    // and HexFile to the new path, whereas a missing file leaves both as they were.
    std::int32_t line = 9;
    try {
        hex.ReadHEXfile(path, line);
        ADD_FAILURE() << "no FileReadError";
    } catch (const FileReadError& e) {
        EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }
    EXPECT_EQ(line, 0);
    EXPECT_EQ(hex.HexFile(), path);
    EXPECT_FALSE(hex.HexOK());
}

// ---------------------------------------------------------------- files that cannot be rewound

// Many records of 16 bytes: more text than one read block, so that lines straddle the blocks.
std::string ManyRecords(int count) {
    std::vector<std::string> lines = {kExt};
    for (int i = 0; i < count; ++i) {
        char body[48];
        // The address has four digits and wraps after 4096 records: record 4095 has FFF0 and
        // record 4096 has 0000 again. No further type 04 record is written, so the text suits the
        // reader but does not describe one continuous image.
        std::snprintf(body, sizeof body, ":10%04X00", (i * 16) & 0xFFFF);
        std::string rec = body;
        for (int k = 0; k < 16; ++k) {
            char b[3];
            // The data depend on the record and on the place in it, so swapped, lost or repeated
            // lines make a different text. A line has 43 characters and CR LF, so 40000 records
            // come to about 1.8 MB.
            std::snprintf(b, sizeof b, "%02X", (i * 31 + k * 7) & 0xFF);
            rec += b;
        }
        lines.push_back(WithChecksum(rec));
    }
    lines.push_back(kEof);
    return Join(lines, "\r\n");
}

// The tap hears the file's bytes once each, in order, as the one read reads
// them: a read that reaches the end of the text has handed it the whole file
// (over several blocks, and behind a Ctrl-Z, which ends the text but not the
// file); a refused one what was read up to the refusal.
TEST_F(HexFileTest, TheTapHearsTheFilesBytesOnceInOrder) {
    struct Case {
        const char* what;
        std::string text;
        bool whole;  // the read reaches the end of the text
    };
    const Case cases[] = {
        {"several read blocks", ManyRecords(40000), true},
        {"Ctrl-Z and what follows it", Join({kExt, kData, kEof}, "\n") + "\x1A" + std::string(3000000, 'x'), true},
        {"a refused line", Join({kExt, kData}, "\n") + "bad\n" + ManyRecords(40000), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string heard;
        int pieces = 0;
        // The tap holds references to `heard` and `pieces`, which live for one round of the loop,
        // while the reader lives on.
        FHex.SetReadTap([&](std::string_view bytes) {
            heard.append(bytes);
            ++pieces;
        });
        std::int32_t line = 0;
        EXPECT_EQ(Read(c.text, line), c.whole);
        // The tap is removed before its variables go out of scope. Otherwise the next Write and
        // Read would run with a tap that refers to dead objects.
        FHex.SetReadTap({});
        if (c.whole) {
            // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both texts, megabytes
            // long, on a failure.
            EXPECT_TRUE(heard == c.text) << heard.size() << " of " << c.text.size() << " bytes";
            EXPECT_GT(pieces, 1);
        } else {
            EXPECT_LT(heard.size(), c.text.size());
            // A refused read may have taken in more than the bad line, since it reads in blocks.
            // What was heard must be a beginning of the file, shorter than the whole.
            EXPECT_EQ(c.text.compare(0, heard.size(), heard), 0);
        }
    }
}

#ifdef _WIN32

TEST_F(HexFileTest, FileThatCannotBeOpenedRaisesAnInOutError) {
    // A file that another program holds open without sharing it cannot be opened.
    const std::string path = Write("locked.hex", kEof + "\n");
    const HANDLE holder = CreateFileW(fs::path(path).wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    ExpectCannotBeOpened(FHex, path, "locked.hex");
    CloseHandle(holder);
}

TEST_F(HexFileTest, ReadErrorsAndOpenFilesNeedLinux) {
    GTEST_SKIP() << "a file that opens but cannot be read (/proc/self/mem) and the count of open files "
                    "(/proc/self/fd) exist on Linux only";
}

#else

int OpenFds() {
    // The descriptor through which the folder itself is being listed is counted too. It is there
    // in both counts of a comparison, so it cancels out.
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

TEST_F(HexFileTest, FileThatCannotBeOpenedRaisesAnInOutError) {
    // A socket exists (and is no folder) but cannot be opened as a file, even by root.
    const std::string path = (FDir / "sock.hex").string();
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path is a short fixed array. The strict comparison leaves room for the ending NUL, which
    // the copy below includes. A long temporary folder name makes the test stop here.
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // Binding is what creates the socket's entry in the folder. Without it the path would be
    // missing, and the reader would return false instead of raising.
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ExpectCannotBeOpened(FHex, path, "sock.hex");
    ::close(s);
}

TEST_F(HexFileTest, ReadErrorRaisesAnInOutError) {
    // Reading /proc/self/mem at offset 0 fails with EIO: a file that opens but cannot be read.
    const fs::path link = FDir / "mem.hex";
    // The link supplies the .hex name that the extension test asks for, and opening it leads to
    // the memory file.
    fs::create_symlink("/proc/self/mem", link);
    std::int32_t line = 0;
    EXPECT_THROW(FHex.ReadHEXfile(link.string(), line), FileReadError);
    EXPECT_FALSE(FHex.HexOK());
    EXPECT_EQ(FHex.Count(), 0);
}

TEST_F(HexFileTest, FileIsClosedOnEveryPath) {
    // The reads below end in five ways: complete, refused, with a conversion error, too long, and
    // with a read error. One descriptor left open by any of them makes the last count higher.
    const int before = OpenFds();
    std::int32_t line = 0;
    EXPECT_TRUE(Read(Join({kExt, kEof}, "\n"), line));
    EXPECT_FALSE(Read(Join({kExt, "bad", kEof}, "\n"), line));
    EXPECT_THROW(Read(Join({kExt, ":G100", kEof}, "\n"), line), ConvertError);
    EXPECT_FALSE(Read(Join({kExt, LongLine(2000, '0')}, "\n"), line));
    fs::create_symlink("/proc/self/mem", FDir / "mem.hex");
    EXPECT_THROW(FHex.ReadHEXfile((FDir / "mem.hex").string(), line), FileReadError);
    EXPECT_EQ(OpenFds(), before);
}

// A named pipe reads exactly like a regular file of the same bytes: the same result, Line, failure and
// records. The writer hands the bytes over in pieces, as a pipe delivers them.
TEST_F(HexFileTest, NamedPipeReadsLikeARegularFile) {
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"small file", Join({kExt, kData, kData2, kEof}, "\n")},
        {"several read blocks", ManyRecords(40000)},
        {"refused line", Join({kExt, kData, "bad", kEof}, "\n")},
        {"empty", ""},
    };
    // Writing to a pipe whose reader has gone would end the whole test program by this signal.
    // Ignored, it turns into an error from write, and the writer's loop stops.
    const auto oldPipeSignal = std::signal(SIGPIPE, SIG_IGN);  // the reader may stop before the writer
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::int32_t fileLine = 0;
        // The regular file is read first and its records are copied out, because the same reader
        // is used for the pipe and replaces its list.
        const bool fileOk = Read(c.text, fileLine, "file.hex");
        const std::vector<RHexLine> fileRecords = Records(FHex);
        const HexReadFailure fileFailure = FHex.LastFailure();

        const std::string pipe = (FDir / "x.hex").string();
        // The name is the same in each round, and mkfifo fails if it already exists.
        fs::remove(pipe);
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        // The writer needs a thread of its own: opening a pipe for writing waits until someone
        // opens it for reading, which ReadHEXfile does below.
        std::thread writer([&] {
            const int fd = ::open(pipe.c_str(), O_WRONLY);
            if (fd < 0) return;
            for (std::size_t done = 0; done < c.text.size();) {
                // The size is no multiple of the 45 bytes a line of ManyRecords takes, so pieces
                // end inside lines. write may also take less than it was offered, which is why
                // `done` grows by its result.
                const std::size_t piece = std::min<std::size_t>(c.text.size() - done, 70001);
                const ssize_t n = ::write(fd, c.text.data() + done, piece);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            ::close(fd);
        });
        std::int32_t pipeLine = 0;
        const bool pipeOk = FHex.ReadHEXfile(pipe, pipeLine);
        // The thread must be joined before the assertions, since a failing one leaves the
        // function, and destroying a running thread object ends the program.
        writer.join();
        EXPECT_EQ(pipeOk, fileOk);
        EXPECT_EQ(pipeLine, fileLine);
        EXPECT_EQ(FHex.LastFailure(), fileFailure);
        // The empty file reads well but holds no records, so a good result alone is not enough for
        // HexOK.
        EXPECT_EQ(FHex.HexOK(), fileOk && !fileRecords.empty());
        const std::vector<RHexLine> pipeRecords = Records(FHex);
        ASSERT_EQ(pipeRecords.size(), fileRecords.size());
        for (std::size_t i = 0; i < fileRecords.size(); ++i) ASSERT_TRUE(pipeRecords[i] == fileRecords[i]) << i;
    }
    std::signal(SIGPIPE, oldPipeSignal);
}

#endif

// ---------------------------------------------------------------- the list's storage

TEST_F(HexFileTest, StoreHoldsLittleMoreThanTheRawBytes) {
    std::int32_t line = 0;
    ASSERT_TRUE(Read(ManyRecords(200000), line));
    ASSERT_EQ(FHex.Count(), 200002);
    // A record of 16 bytes has 21 raw bytes, so the limit below leaves under 9 bytes a line for
    // the index and spare room. Keeping the texts, 43 characters a line, would exceed it.
    const double perLine = static_cast<double>(Seam::BytesHeld(FHex)) / FHex.Count();
    EXPECT_LT(perLine, 30.0) << "21 raw bytes a line and a small index";
}

// Records read from a file and records added by hand, in any mix, read back exactly as they went in, by
// index, by iteration and as raw bytes, from every starting line.
TEST_F(HexFileTest, MixedListReadsBackAsAdded) {
    std::int32_t line = 0;
    ASSERT_TRUE(Read(ManyRecords(300), line));
    std::vector<RHexLine> want = Records(FHex);
    for (int i = 0; i < 200; ++i) {
        // A copy is changed and not the element of `want`, which holds the expected records and
        // grows in this loop.
        RHexLine r = want[static_cast<std::size_t>(i) % want.size()];
        // The five kinds take turns, so plain records and those that cannot be rebuilt from their
        // bytes stand next to each other. Out of 200 there are 40 of each.
        switch (i % 5) {
            case 0:  // as read: kept as its bytes
                break;
            case 1:
                r.Str = "odd text " + std::to_string(i);
                break;
            case 2:  // fewer raw bytes than the count says, bytes behind LenHex
                // The bytes behind LenHex must survive too, so the list cannot keep just the three
                // bytes that LenHex announces.
                r.LenHex = 3;
                r.Data[200] = static_cast<std::uint8_t>(i);
                break;
            case 3:
                r = RHexLine{};
                break;
            case 4:
                r.ChSum = 1;
                break;
        }
        FHex.Add(r);
        want.push_back(r);
    }
    ASSERT_EQ(FHex.Count(), static_cast<std::int32_t>(want.size()));
    const std::vector<RHexLine> got = Records(FHex);
    ASSERT_EQ(got.size(), want.size());
    for (std::int32_t i = 0; i < FHex.Count(); ++i) {
        const auto k = static_cast<std::size_t>(i);
        ASSERT_TRUE(got[k] == want[k]) << i;
        ASSERT_TRUE(FHex.Items(i) == want[k]) << i;
        bootload::LineCursor from = FHex.LinesFrom(i);
        // The cursor is compared over at most 40 lines from every start. With 502 records that
        // covers the passages between the kinds without comparing each start with the whole rest.
        for (std::size_t j = k; j < want.size() && j < k + 40; ++j, ++from) {
            const bootload::LineBytes b = *from;
            ASSERT_EQ(from.Index(), static_cast<std::int32_t>(j));
            ASSERT_EQ(b.LenHex, want[j].LenHex) << i << " " << j;
            // The raw view covers LenHex bytes only. What lies behind them, such as Data[200]
            // above, is covered by the comparison through Items.
            ASSERT_TRUE(std::equal(b.Data, b.Data + b.LenHex, want[j].Data.begin())) << i << " " << j;
        }
    }
    EXPECT_THROW(FHex.LinesFrom(-1), std::out_of_range);
    // Count itself is a valid start, the end position, and is tested below. One more is the first
    // that must throw. Items is stricter and refuses Count as well.
    EXPECT_THROW(FHex.LinesFrom(FHex.Count() + 1), std::out_of_range);
    EXPECT_EQ(FHex.LinesFrom(FHex.Count()).Index(), FHex.Count());
}

// ---------------------------------------------------------------- files the repository ships or makes

struct SampleCase {
    const char* name;
    std::int32_t lines;
};

TEST(HexReaderSamples, ShippedSamplesReadCompletely) {
    // app.hex: 256 KiB in 16-byte records (16384), four type 04 records (one per 64 KiB), the end record.
    // blink.hex: 3000 bytes: 187 full records and one of 8 bytes, one type 04 record, the end record.
    for (const SampleCase& c : {SampleCase{"app.hex", 16384 + 4 + 1}, SampleCase{"blink.hex", 188 + 1 + 1}}) {
        SCOPED_TRACE(c.name);
        THEXEditer h;
        std::int32_t line = 0;
        ASSERT_TRUE(h.ReadHEXfile(std::string(BOOTLOAD_SOURCE_DIR) + "/firmware/samples/" + c.name, line));
        EXPECT_EQ(line, c.lines);
        EXPECT_EQ(h.Count(), c.lines);
        EXPECT_TRUE(h.HexOK());
        // The counts alone would not notice a damaged record, so each one is tested for agreement
        // between its text, fields and bytes.
        for (const RHexLine& r : h) ExpectRecordInvariants(r);
        EXPECT_EQ(h.Items(0).Str, ":020000041D00DD");
        EXPECT_EQ(h.Items(h.Count() - 1).Str, kEof);
    }
}

TEST(HexReaderSamples, LargeListsCopyAndReloadIndependently) {
    // app.hex makes a list of several MiB, which lives in its own mapped block.
    const std::string app = std::string(BOOTLOAD_SOURCE_DIR) + "/firmware/samples/app.hex";
    const std::string blink = std::string(BOOTLOAD_SOURCE_DIR) + "/firmware/samples/blink.hex";
    THEXEditer h;
    std::int32_t line = 0;
    ASSERT_TRUE(h.ReadHEXfile(app, line));
    // The copy is taken before the reader loads another file. It must keep its 16389 records while
    // the original shrinks to 190, which fails if both share storage that a reload overwrites.
    const THEXEditer copy = h;
    ASSERT_TRUE(h.ReadHEXfile(blink, line));
    EXPECT_EQ(h.Count(), 190);
    ASSERT_EQ(copy.Count(), 16389);
    for (const RHexLine& r : copy) ExpectRecordInvariants(r);
    // A fresh read after a smaller file must equal the old copy record by record, so nothing of
    // blink.hex may remain in the reused list.
    ASSERT_TRUE(h.ReadHEXfile(app, line));
    ASSERT_EQ(h.Count(), copy.Count());
    for (std::int32_t i = 0; i < h.Count(); ++i) ASSERT_TRUE(h.Items(i) == copy.Items(i)) << i;
}

// make_hex.py, which the tests, benches and demo use to make files, writes what the reader accepts: records
// that never cross 64 KiB, a type 04 record before the first data record and at every change of the upper
// 16 bits, consecutive data, and the same bytes for the same arguments.
class MakeHexTest : public HexFileTest {
protected:
    void SetUp() override {
#ifdef _WIN32
        // The skip leaves SetUp here, before the folder is made, and the test body does not run.
        // The teardown then gets an empty path and removes nothing.
        GTEST_SKIP() << "make_hex.py runs under the build machine's Python, which a Windows program cannot start";
#endif
        HexFileTest::SetUp();
    }
    std::string Make(const std::string& args, const std::string& name) {
        std::string out = (FDir / name).string();
        const char* python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
        // Both paths are in quotes, so that blanks in them do not split them. `args` is left bare
        // on purpose for the shell to split into options.
        const std::string cmd = std::string(python) + " '" + std::string(BOOTLOAD_SOURCE_DIR) +
                                "/scripts/make_hex.py' " + args + " --out '" + out + "'";
        // An ASSERT cannot be used here, because it returns nothing and this function returns a
        // text. After a failure the path is still returned, and the read that follows fails as
        // well.
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return out;
    }
    static std::string Slurp(const std::string& path) {
        // Binary mode keeps CR LF as it is in the file, which the test of the line ends depends
        // on.
        std::ifstream f(path, std::ios::binary);
        std::ostringstream s;
        s << f.rdbuf();
        return s.str();
    }
};

TEST_F(MakeHexTest, GeneratedFilesReadBackAsConsecutiveData) {
    struct Case {
        std::string args;
        std::uint64_t base;
        std::uint64_t size;
        unsigned record;
    };
    // The second case begins 256 bytes below a 64 KiB border. One record of 250 bytes fits and one
    // of 6 fills the rest, then 65536 bytes and 4208 more follow, so the upper half goes from 1D00
    // to 1D02. The third crosses a border after 16 records of one byte. The last has no data and
    // must still end in the end record.
    const Case cases[] = {
        {"--size 1000 --seed 3", 0x1D000000, 1000, 16},
        {"--size 70000 --record 250 --base 0x1D00FF00 --eol crlf", 0x1D00FF00, 70000, 250},
        {"--size 300 --record 1 --base 0x0000FFF0", 0x0000FFF0, 300, 1},
        {"--size 5000 --record 32 --base 0x9D001234 --eol crlf", 0x9D001234, 5000, 32},
        {"--size 0", 0x1D000000, 0, 16},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string path = Make(c.args, "gen" + std::to_string(k++) + ".hex");
        THEXEditer h;
        std::int32_t line = 0;
        ASSERT_TRUE(h.ReadHEXfile(path, line));
        ASSERT_GE(h.Count(), 1);
        EXPECT_EQ(h.Items(h.Count() - 1).Str, kEof);
        // `next` is the address the coming data record must have. It starts at the base and grows
        // by each record's length, so a gap, an overlap or a wrong order shows at the first record
        // concerned.
        std::uint64_t upper = ~0ull, next = c.base, total = 0;
        bool sawUpper = false;
        for (const RHexLine& r : h) {
            ExpectRecordInvariants(r);
            const unsigned type = r.Data[3];
            if (type == 4) {
                upper = (r.Data[4] << 8) | r.Data[5];
                sawUpper = true;
            } else if (type == 0) {
                ASSERT_TRUE(sawUpper) << "type 04 must come before the first data record";
                // The type 04 record gives the upper 16 bits and the record the lower ones: 1D00
                // and FF00 make 0x1D00FF00.
                const std::uint64_t addr = (upper << 16) | (r.Data[1] << 8) | r.Data[2];
                EXPECT_EQ(addr, next);
                // Reaching 0x10000 exactly is allowed, because the end is exclusive: 6 bytes at
                // FFFA fill the segment without crossing it.
                EXPECT_LE((addr & 0xFFFF) + r.Len, 0x10000u) << "record crosses 64 KiB";
                EXPECT_LE(r.Len, c.record);
                EXPECT_EQ(upper, addr >> 16);
                next += r.Len;
                total += r.Len;
            }
        }
        EXPECT_EQ(total, c.size);
        const std::string text = Slurp(path);
        // CR LF must be there exactly when the arguments ask for it, so the cases without "crlf"
        // also show that plain LF is written.
        EXPECT_EQ(text.find("\r\n") != std::string::npos, c.args.find("crlf") != std::string::npos);
    }
    // The same seed must give the same bytes, and another seed other bytes, or a test could not
    // rely on a generated file being repeatable.
    const std::string a = Make("--size 4096 --seed 9", "same1.hex");
    const std::string b = Make("--size 4096 --seed 9", "same2.hex");
    const std::string d = Make("--size 4096 --seed 10", "other.hex");
    EXPECT_EQ(Slurp(a), Slurp(b));
    EXPECT_NE(Slurp(a), Slurp(d));
}

TEST_F(MakeHexTest, RecordOf255BytesIsMadeButRefusedAsTooLong) {
    const std::string path = Make("--size 600 --record 255", "big.hex");
    THEXEditer h;
    std::int32_t line = 0;
    EXPECT_FALSE(h.ReadHEXfile(path, line));
    EXPECT_EQ(line, 2);
    EXPECT_EQ(h.LastFailure(), HexReadFailure::TooLong);
}

}  // namespace
