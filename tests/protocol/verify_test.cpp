// The flash image, its range and CRC, the verify request and the answer check.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <numeric>
#include <random>
#include <set>

#include "protocol/FlashImage.h"
#include "protocol/HoldsRanges.h"
#include "tests/protocol/ClientFixture.h"

namespace bootload::testing {
namespace {

// A record from its fields; the checksum is computed.
RHexLine Rec(std::uint8_t type, std::uint16_t address, const Bytes& data) {
    const Bytes raw = Record(type, address, data);
    RHexLine r;
    std::copy(raw.begin(), raw.end(), r.Data.begin());
    r.LenHex = static_cast<std::uint8_t>(raw.size());
    r.Len = r.Data[0];
    return r;
}
RHexLine Linear(std::uint8_t hi, std::uint8_t lo) { return Rec(4, 0, {hi, lo}); }
RHexLine DataRecord(std::uint16_t address, std::size_t n, std::uint8_t first = 0x30) {
    Bytes d(n);
    std::iota(d.begin(), d.end(), first);
    return Rec(0, address, d);
}

THEXEditer List(std::initializer_list<RHexLine> lines) {
    THEXEditer hex;
    for (const auto& l : lines) hex.Add(l);
    return hex;
}

std::uint16_t Crc(const Bytes& b) { return CalcCRC(b.data(), static_cast<std::int64_t>(b.size())); }

struct ImageCase {
    const char* Name;
    THEXEditer Hex;
    bool HasRange;
    std::uint64_t Start;
    std::uint64_t Size;
    Bytes Covered;  // the bytes the CRC must run over
};
void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.Name; }

class Image : public ::testing::TestWithParam<ImageCase> {};

TEST_P(Image, RangeAndCrc) {
    const ImageCase& c = GetParam();
    std::vector<std::uint8_t> image(FlashImageSize);
    const FlashRange r = BuildFlashImage(c.Hex, image.data());
    ASSERT_EQ(r.HasRange, c.HasRange);
    EXPECT_FALSE(r.FirstOutside);
    if (!c.HasRange) return;
    EXPECT_EQ(r.Start, c.Start);
    EXPECT_EQ(r.Size, c.Size);
    EXPECT_EQ(r.CRC, Crc(c.Covered));
    const Bytes got(image.begin() + static_cast<std::ptrdiff_t>(FlashOffset(r.Start)),
                    image.begin() + static_cast<std::ptrdiff_t>(FlashOffset(r.Start) + r.Size));
    EXPECT_EQ(got, c.Covered);
}

// What a verify uses comes without an image for lines in order and from one otherwise: the same either way.
TEST_P(Image, TheVerifysFiguresEqualTheWholeImages) {
    const ImageCase& c = GetParam();
    std::vector<std::uint8_t> image(FlashImageSize);
    const FlashRange whole = BuildFlashImage(c.Hex, image.data());
    const VirtualFlashImage flash(c.Hex);
    const FlashRange& r = flash.Range();
    EXPECT_EQ(r.HasRange, whole.HasRange);
    EXPECT_EQ(r.Start, whole.Start);
    EXPECT_EQ(r.Size, whole.Size);
    EXPECT_EQ(r.CRC, whole.CRC);
    EXPECT_FALSE(r.FirstOutside);
    EXPECT_EQ(flash.Crc2(), CalcHexCRC(c.Hex, 0));
    EXPECT_EQ(r.UnverifiedLines, whole.UnverifiedLines);
    EXPECT_EQ(BootFlashLines(c.Hex), whole.UnverifiedLines);
}

Bytes Seq(std::size_t n, std::uint8_t first = 0x30) {
    Bytes d(n);
    std::iota(d.begin(), d.end(), first);
    return d;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
const Bytes FF1{0xFF}, FF2{0xFF, 0xFF}, FF3{0xFF, 0xFF, 0xFF};

INSTANTIATE_TEST_SUITE_P(
    Table, Image,
    ::testing::Values(
        ImageCase{"Linear1D00", List({Linear(0x1D, 0), DataRecord(0, 16)}), true, 0x9D000000, 16, Seq(16)},
        ImageCase{"Linear9D00SamePlace", List({Linear(0x9D, 0), DataRecord(0, 16)}), true, 0x9D000000, 16, Seq(16)},
        ImageCase{"RoundedToFour", List({Linear(0x1D, 0), DataRecord(6, 5)}), true, 0x9D000004, 8,
                  Cat({FF2, Seq(5), FF1})},
        // end 4k+1, 4k+2, 4k+3 all round up to 4k+4; a start of 4k+3 rounds down to 4k.
        ImageCase{"End4k1", List({Linear(0x1D, 0), DataRecord(0, 5)}), true, 0x9D000000, 8, Cat({Seq(5), FF3})},
        ImageCase{"End4k2", List({Linear(0x1D, 0), DataRecord(0, 6)}), true, 0x9D000000, 8, Cat({Seq(6), FF2})},
        ImageCase{"End4k3", List({Linear(0x1D, 0), DataRecord(0, 7)}), true, 0x9D000000, 8, Cat({Seq(7), FF1})},
        ImageCase{"Start4k3", List({Linear(0x1D, 0), DataRecord(3, 1)}), true, 0x9D000000, 4, Cat({FF3, Seq(1)})},
        ImageCase{"GapIsFF", List({Linear(0x1D, 0), DataRecord(0, 4), DataRecord(8, 4, 0x50)}), true, 0x9D000000, 12,
                  Cat({Seq(4), Bytes(4, 0xFF), Seq(4, 0x50)})},
        ImageCase{"GapOfManyKiB", List({Linear(0x1D, 0), DataRecord(0, 4), Linear(0x1D, 2), DataRecord(0x10, 4, 0x50)}),
                  true, 0x9D000000, 0x20014, Cat({Seq(4), Bytes(0x2000C, 0xFF), Seq(4, 0x50)})},
        ImageCase{"NextLineRightBehind", List({Linear(0x1D, 0), DataRecord(1, 3), DataRecord(4, 3, 0x50)}), true,
                  0x9D000000, 8, Cat({FF1, Seq(3), Seq(3, 0x50), FF1})},
        ImageCase{"LaterLineOverwrites", List({Linear(0x1D, 0), DataRecord(0, 4), DataRecord(0, 4, 0x70)}), true,
                  0x9D000000, 4, Seq(4, 0x70)},
        // Boot flash and beyond (0x9FC00000 and up) is left out.
        ImageCase{"BootFlashLeftOut",
                  List({Linear(0x1D, 0), DataRecord(0, 4), Linear(0x1F, 0xC0), DataRecord(0, 16), Linear(0xBF, 0xC0),
                        DataRecord(0, 16)}),
                  true, 0x9D000000, 4, Seq(4)},
        ImageCase{"OnlyBootFlash", List({Linear(0x1F, 0xC0), DataRecord(0, 16)}), false, 0, 0, {}},
        // Lines with count 0 change nothing, whatever their type.
        ImageCase{"CountZeroIgnored", List({Linear(0x1D, 0), Rec(4, 0, {}), Rec(0, 0, {}), DataRecord(0, 4)}), true,
                  0x9D000000, 4, Seq(4)},
        // The image holds the covered range only: lines in any order, overlapping, with gaps.
        ImageCase{"OutOfOrder",
                  List({Linear(0x1D, 0), DataRecord(8, 4, 0x50), DataRecord(0, 4), DataRecord(4, 4, 0x40)}), true,
                  0x9D000000, 12, Cat({Seq(4), Seq(4, 0x40), Seq(4, 0x50)})},
        ImageCase{"HighestFirstGapBelow", List({Linear(0x1D, 0), DataRecord(0x21, 3, 0x50), DataRecord(2, 2)}), true,
                  0x9D000000, 0x24, Cat({FF2, Seq(2), Bytes(0x1D, 0xFF), Seq(3, 0x50)})},
        ImageCase{"OverlapLaterWins", List({Linear(0x1D, 0), DataRecord(0, 8), DataRecord(4, 8, 0x70)}), true,
                  0x9D000000, 12, Cat({Seq(4), Seq(8, 0x70)})},
        ImageCase{"OverlapBelowLaterWins", List({Linear(0x1D, 0), DataRecord(4, 8, 0x70), DataRecord(0, 8)}), true,
                  0x9D000000, 12, Cat({Seq(8), Seq(4, 0x74)})},
        ImageCase{"InsideAnEarlierLine", List({Linear(0x1D, 0), DataRecord(0, 12), DataRecord(5, 2, 0x70)}), true,
                  0x9D000000, 12, Cat({Seq(5), Seq(2, 0x70), Seq(5, 0x37)})},
        ImageCase{"GapAcrossSegments",
                  List({Linear(0x1D, 0), DataRecord(0xFFFE, 2), Linear(0x1D, 1), DataRecord(2, 1, 0x50)}), true,
                  0x9D00FFFC, 8, Cat({FF2, Seq(2), FF2, Seq(1, 0x50), FF1})},
        ImageCase{"StartAndEndBothOdd", List({Linear(0x1D, 0), DataRecord(0x11, 2), DataRecord(0x16, 1, 0x50)}), true,
                  0x9D000010, 8, Cat({FF1, Seq(2), FF3, Seq(1, 0x50), FF1})},
        // A line at each end of the window: the range is the whole window.
        ImageCase{"BothEndsOfTheWindow",
                  List({Linear(0x1D, 0x9F), DataRecord(0xFFF0, 16, 0x50), Linear(0x1D, 0), DataRecord(0, 4)}), true,
                  0x9D000000, FlashImageSize, Cat({Seq(4), Bytes(FlashImageSize - 20, 0xFF), Seq(16, 0x50)})},
        ImageCase{"LastByteOfTheWindow", List({Linear(0x1D, 0x9F), DataRecord(0xFFFF, 1)}), true, 0x9D9FFFFC, 4,
                  Cat({FF3, Seq(1)})},
        ImageCase{"NoLines", List({}), false, 0, 0, {}},
        ImageCase{"EndOfFileOnly", List({Rec(1, 0, {})}), false, 0, 0, {}}),
    [](const auto& info) { return std::string(info.param.Name); });

// Around the range the window reads as erased flash; without a file there is no range.
TEST(ImageSpan, TheWindowIsErasedAroundTheRange) {
    const THEXEditer hex = List({Linear(0x1D, 0x10), DataRecord(0x8003, 6, 0x50), DataRecord(0x8001, 1)});
    std::vector<std::uint8_t> window(FlashImageSize, 0);
    const FlashRange r = BuildFlashImage(hex, window.data());
    ASSERT_TRUE(r.HasRange);
    EXPECT_EQ(r.Start, 0x9D108000u);
    EXPECT_EQ(r.Size, 12u);
    const Bytes span(window.begin() + 0x108000, window.begin() + 0x108000 + 12);
    EXPECT_EQ(span, Cat({FF1, Seq(1), FF1, Seq(6, 0x50), FF3}));
    EXPECT_EQ(std::count(window.begin(), window.end(), 0xFF), static_cast<std::ptrdiff_t>(FlashImageSize - 7));
    EXPECT_EQ(VirtualFlashImage(hex).Range().CRC, r.CRC);

    const VirtualFlashImage none;
    EXPECT_FALSE(none.Range().HasRange);
    EXPECT_EQ(BuildFlashImage(List({}), window.data()).HasRange, false);
    EXPECT_EQ(std::count(window.begin(), window.end(), 0xFF), static_cast<std::ptrdiff_t>(FlashImageSize));
}

// The requests that show a flash to hold a file: the file's range cut into
// parts (three once it has three 4-byte words), the erased rest of the window,
// and one part asked with a CRC it does not have. Every request is one the
// verify could make: 4-aligned, a multiple of 4 long, inside the window.
TEST(HoldsPlanOfAFile, PartsTileTheRangeAndTheErasedFlashTheRest) {
    struct Case {
        const char* Name;
        THEXEditer Hex;
        std::size_t Parts;
    };
    for (const Case& c : {
             Case{"FourBytesAtTheStart", List({Linear(0x1D, 0), DataRecord(0, 4)}), 1},
             Case{"FourBytesAtTheEnd", List({Linear(0x1D, 0x9F), DataRecord(0xFFFF, 1)}), 1},
             Case{"EightBytes", List({Linear(0x1D, 0), DataRecord(6, 5)}), 2},
             Case{"TwelveBytes", List({Linear(0x1D, 0x10), DataRecord(0x8003, 6, 0x50), DataRecord(0x8001, 1)}), 3},
             Case{"SixteenAtTheEnd", List({Linear(0x1D, 0x9F), DataRecord(0xFFF0, 16)}), 3},
             Case{"ManyKiB", List({Linear(0x1D, 0), DataRecord(0, 4), Linear(0x1D, 2), DataRecord(0x10, 4, 0x50)}), 3},
             Case{"TheWholeWindow",
                  List({Linear(0x1D, 0x9F), DataRecord(0xFFF0, 16, 0x50), Linear(0x1D, 0), DataRecord(0, 4)}), 3},
         }) {
        SCOPED_TRACE(c.Name);
        std::vector<std::uint8_t> window(FlashImageSize);
        const FlashRange r = BuildFlashImage(c.Hex, window.data());
        const auto crcOf = [&](const VerifyRequest& q) {
            return CalcCRC(window.data() + FlashOffset(q.Start), static_cast<std::int64_t>(q.Size));
        };
        const HoldsPlan plan(c.Hex);
        EXPECT_EQ(plan.Unprovable(), "");
        std::mt19937_64 random(7);
        std::set<std::uint64_t> firstCuts;
        for (int draw = 0; draw < 40; ++draw) {
            const std::vector<HoldsRange> ranges = plan.Draw(random);
            std::vector<VerifyRequest> parts;
            std::uint64_t erased = 0;
            const HoldsRange* decoy = nullptr;
            for (std::size_t i = 0; i < ranges.size(); ++i) {
                const HoldsRange& h = ranges[i];
                SCOPED_TRACE(h.What);
                EXPECT_EQ(h.Request.Start % 4, 0u);
                EXPECT_EQ(h.Request.Size % 4, 0u);
                EXPECT_GT(h.Request.Size, 0u);
                EXPECT_GE(h.Request.Start, FlashBase);
                EXPECT_LE(h.Request.Start + std::uint64_t{h.Request.Size}, FlashBase + FlashImageSize);
                EXPECT_EQ(h.Expected, crcOf(h.Request));
                // No answer could pass for the next request's: their CRCs differ.
                EXPECT_FALSE(i > 0 && ranges[i - 1].Expected == h.Expected);
                if (h.Decoy) {
                    EXPECT_EQ(decoy, nullptr) << "one request with a wrong CRC";
                    decoy = &h;
                    continue;
                }
                EXPECT_EQ(h.Request.Crc, h.Expected);
                if (!h.Erased) parts.push_back(h.Request);
                if (!h.Erased) continue;
                erased += h.Request.Size;
                const bool below = h.Request.Start < r.Start;
                EXPECT_EQ(below ? h.Request.Start + h.Request.Size : h.Request.Start,
                          below ? r.Start : r.Start + r.Size);
                EXPECT_EQ(below ? h.Request.Start : h.Request.Start + h.Request.Size,
                          below ? FlashBase : FlashBase + FlashImageSize);
            }
            EXPECT_EQ(erased + r.Size, FlashImageSize);
            // The parts, in order, tile the range.
            ASSERT_EQ(parts.size(), c.Parts);
            std::uint64_t at = r.Start;
            for (const VerifyRequest& p : parts) {
                EXPECT_EQ(p.Start, at);
                at += p.Size;
            }
            EXPECT_EQ(at, r.Start + r.Size);
            // The first cut inside the first half, the second inside the second.
            const std::uint64_t half = r.Size / 4 / 2 * 4;
            if (parts.size() == 3) {
                EXPECT_TRUE(parts[0].Size < half || half == 4) << parts[0].Size;
                EXPECT_GT(parts[0].Size + parts[1].Size, half);
                firstCuts.insert(parts[0].Size);
            }
            // The decoy asks about one of the parts with a CRC no request expects.
            ASSERT_NE(decoy, nullptr);
            EXPECT_NE(std::find_if(parts.begin(), parts.end(),
                                   [&](const VerifyRequest& p) {
                                       return p.Start == decoy->Request.Start && p.Size == decoy->Request.Size;
                                   }),
                      parts.end());
            EXPECT_TRUE(std::none_of(ranges.begin(), ranges.end(),
                                     [&](const HoldsRange& h) { return h.Expected == decoy->Request.Crc; }));
        }
        // Drawn anew each time where there is room to choose.
        if (r.Size >= 64) {
            EXPECT_GT(firstCuts.size(), 1u);
        }
    }
}

// A flash that differs from the file's image, made to keep the CRC of some
// range: found out by every draw, or (a difference that is a multiple of the
// CRC polynomial within one word) by none, as no verify request can see it.
TEST(HoldsPlanOfAFile, ACraftedFlashIsFoundUnlessNoRequestCanSeeIt) {
    // 4 KiB of data from 0x9D010000: the old halves split at 2 KiB.
    THEXEditer hex = List({Linear(0x1D, 1)});
    for (std::uint16_t a = 0; a < 0x1000; a += 16) hex.Add(DataRecord(a, 16, static_cast<std::uint8_t>(a >> 4)));
    std::vector<std::uint8_t> file(FlashImageSize);
    const FlashRange r = BuildFlashImage(hex, file.data());
    const std::size_t start = FlashOffset(r.Start);
    // Changes byte at, then sets the two bytes before end so that [from, end) keeps its CRC.
    const auto keepCrc = [&](std::vector<std::uint8_t>& flash, std::size_t at, std::size_t from, std::size_t end) {
        const std::uint16_t want = CalcCRC(file.data() + from, static_cast<std::int64_t>(end - from));
        flash[at] ^= 0xA5;
        const std::uint16_t before = CalcCRC(flash.data() + from, static_cast<std::int64_t>(end - 2 - from));
        for (unsigned v = 0; v < 0x10000; ++v) {
            const std::uint8_t last[2] = {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
            if (CalcCRCFrom(before, last, 2) != want) continue;
            flash[end - 2] = last[0];
            flash[end - 1] = last[1];
            return;
        }
        FAIL() << "no two bytes keep the CRC";
    };
    struct Case {
        const char* Name;
        std::function<void(std::vector<std::uint8_t>&)> Craft;
        bool Found;
    };
    const std::size_t half = start + r.Size / 2;
    const std::size_t end = start + r.Size;
    for (const Case& c : {
             Case{"TheFirstHalfKeepsItsCrc", [&](auto& f) { keepCrc(f, start + 1, start, half); }, true},
             Case{"TheSecondHalfKeepsItsCrc", [&](auto& f) { keepCrc(f, half + 1, half, end); }, true},
             Case{"TheWholeRangeKeepsItsCrc", [&](auto& f) { keepCrc(f, start + 1, start, end); }, true},
             // x^16 + x^12 + x^5 + 1 itself, in the bits of one word: every CRC that covers it is unchanged.
             Case{"ThePolynomialInOneWord",
                  [&](auto& f) {
                      f[start + 0x800] ^= 0x01;
                      f[start + 0x801] ^= 0x10;
                      f[start + 0x802] ^= 0x21;
                  },
                  false},
         }) {
        SCOPED_TRACE(c.Name);
        std::vector<std::uint8_t> flash = file;
        c.Craft(flash);
        ASSERT_NE(flash, file);
        const HoldsPlan plan(hex);
        std::mt19937_64 random(11);
        for (int draw = 0; draw < 50; ++draw) {
            bool found = false;
            for (const HoldsRange& h : plan.Draw(random))
                found = found || CalcCRC(flash.data() + FlashOffset(h.Request.Start),
                                         static_cast<std::int64_t>(h.Request.Size)) != h.Expected;
            EXPECT_EQ(found, c.Found) << "draw " << draw;
        }
    }
}

// A file no answer can prove: nothing to ask, and why.
TEST(HoldsPlanOfAFile, LinesInTheBootFlashOrNoRangeLeaveNothingToAsk) {
    struct Case {
        const char* Name;
        THEXEditer Hex;
        std::vector<std::int32_t> BootLines;
        const char* Unprovable;
    };
    for (const Case& c : {
             Case{"BootFlash",
                  List({Linear(0x1D, 0), DataRecord(0, 4), Linear(0x1F, 0xC0), DataRecord(0, 16), Linear(0xBF, 0xC0),
                        DataRecord(0, 16)}),
                  {3, 5},
                  "2 lines of the file lie in the boot flash (0x9FC00000 and up), where no verify can confirm them"},
             Case{"OnlyBootFlash",
                  List({Linear(0x1F, 0xC0), DataRecord(0, 16)}),
                  {1},
                  "the file has no range to ask about"},
             Case{"NoData", List({Rec(1, 0, {})}), {}, "the file has no range to ask about"},
         }) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(BootFlashLines(c.Hex), c.BootLines);
        EXPECT_EQ(VirtualFlashImage(c.Hex).Range().UnverifiedLines, c.BootLines);
        const HoldsPlan plan(c.Hex);
        EXPECT_EQ(plan.UnverifiedLines(), static_cast<std::int32_t>(c.BootLines.size()));
        EXPECT_EQ(plan.Unprovable(), c.Unprovable);
        std::mt19937_64 random(1);
        EXPECT_TRUE(plan.Draw(random).empty());
    }
    EXPECT_EQ(HoldsPlan().Unprovable(), "the file has no range to ask about");
}

// The request asked with a wrong CRC: only the part's own CRC is the answer of
// a controller that holds the file; the CRC asked repeated never is, whatever
// the status says.
TEST(HoldsPlanOfAFile, TheDecoysAnswerMustCarryThePartsCrcNotTheOneAsked) {
    HoldsRange decoy;
    decoy.Request = {.Start = 0x9D000000, .Size = 16, .Crc = 0x1234};
    decoy.Expected = 0x5879;
    decoy.Decoy = true;
    struct Case {
        VerifyAnswer Answer;
        std::string Problem;
    };
    for (const Case& c : {
             Case{{0x5879, 0}, ""},
             Case{{0x5879, 2}, ""},
             Case{{0x1234, 1},
                  "the controller answered with the CRC it was asked, 4660 (0x1234), status 1: that answer does not "
                  "come from its flash"},
             Case{{0x1234, 0},
                  "the controller answered with the CRC it was asked, 4660 (0x1234), status 0: that answer does not "
                  "come from its flash"},
             // A status that says only that the range was read, as bootload-sim's.
             Case{{0x5879, 1}, ""},
             Case{{0x0001, 0}, "controller's CRC 1 (0x0001) differs from the file's 22649 (0x5879)"},
         }) {
        SCOPED_TRACE(c.Answer.Crc);
        EXPECT_EQ(DecoyProblem(decoy, c.Answer), c.Problem);
    }
}

TEST(ImageOutside, LinesNotWhollyInsideAreLeftOutAndNamed) {
    struct Case {
        const char* Name;
        THEXEditer Hex;
        std::int32_t Index;
        std::uint64_t Address;
    };
    const Case cases[] = {
        // A segment base (0x10000) or no base at all maps below the image.
        {"SegmentBase", List({Rec(2, 0, {0x10, 0x00}), DataRecord(0, 16)}), 1, 0x80010000},
        {"NoBase", List({DataRecord(0x20, 4)}), 0, 0x80000020},
        // A type 5 line clears both bases: the following data falls outside.
        {"Type5ClearsBases", List({Linear(0x1D, 0), DataRecord(0, 4), Rec(5, 0, {0, 0, 0, 0}), DataRecord(0x10, 4)}), 3,
         0x80000010},
        // Runs past the image's end (0x9DA00000).
        {"CrossesTheEnd", List({Linear(0x1D, 0x9F), DataRecord(0xFFF8, 16)}), 1, 0x9D9FFFF8},
        {"PastTheEnd", List({Linear(0x1D, 0xA0), DataRecord(0, 16)}), 1, 0x9DA00000},
    };
    std::vector<std::uint8_t> image(FlashImageSize);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const FlashRange r = BuildFlashImage(c.Hex, image.data());
        ASSERT_TRUE(r.FirstOutside);
        EXPECT_EQ(r.FirstOutside->Index, c.Index);
        EXPECT_EQ(r.FirstOutside->Address, c.Address);
        EXPECT_EQ(r.OutsideCount, 1);
        const FlashRange v = VirtualFlashImage(c.Hex).Range();
        ASSERT_TRUE(v.FirstOutside);
        EXPECT_EQ(v.FirstOutside->Index, c.Index);
        EXPECT_EQ(v.FirstOutside->Address, c.Address);
        EXPECT_EQ(v.OutsideCount, 1);
        // Never written: the image stays erased beyond what the good lines put there.
        EXPECT_EQ(image[FlashImageSize - 1], 0xFF);
    }
}

TEST(ImageCrc2, ChainsOverTheRawBytesOfEveryLine) {
    const THEXEditer hex = List({Linear(0x1D, 0), Rec(0, 0, {}), DataRecord(0, 16), Rec(1, 0, {})});
    Bytes raw;
    for (const auto& l : hex) raw.insert(raw.end(), l.Data.begin(), l.Data.begin() + l.LenHex);
    EXPECT_EQ(CalcHexCRC(hex, 0), Crc(raw));
    EXPECT_EQ(CalcHexCRC(hex, 0x1234), CalcCRCFrom(0x1234, raw.data(), static_cast<std::int64_t>(raw.size())));
}

// The same lines kept as the reader keeps a file's lines (as their raw bytes, many blocks of them) and as
// records added whole give the same image, range, CRC and crc2; crc2 is the CRC of all raw bytes joined.
TEST(ImageStorage, LinesAsBytesAndAsWholeRecordsGiveTheSameResults) {
    THEXEditer asBytes;
    THEXEditer whole;
    Bytes raw;
    auto add = [&](const RHexLine& r) {
        asBytes.Add(RecordFromBytes(r.Data.data()));
        whole.Add(r);
        raw.insert(raw.end(), r.Data.begin(), r.Data.begin() + r.LenHex);
    };
    std::uint8_t fill = 0;
    for (std::uint32_t address = 0; address < 0x180000; address += 16) {  // 98,304 data lines: 2 MiB of bytes
        if (address % 0x10000 == 0) add(Linear(0x1D, static_cast<std::uint8_t>(address >> 16)));
        add(DataRecord(static_cast<std::uint16_t>(address), address % 0x30000 == 0x100 ? 7 : 16, fill += 3));
    }
    add(Rec(1, 0, {}));
    ASSERT_EQ(asBytes.Count(), whole.Count());

    std::vector<std::uint8_t> a(FlashImageSize), b(FlashImageSize);
    const FlashRange ra = BuildFlashImage(asBytes, a.data());
    const FlashRange rb = BuildFlashImage(whole, b.data());
    ASSERT_TRUE(ra.HasRange);
    EXPECT_EQ(ra.Start, 0x9D000000u);
    EXPECT_EQ(ra.Size, 0x180000u);
    EXPECT_EQ(ra.Start, rb.Start);
    EXPECT_EQ(ra.Size, rb.Size);
    EXPECT_EQ(ra.CRC, rb.CRC);
    EXPECT_TRUE(a == b);
    EXPECT_EQ(VirtualFlashImage(asBytes).Range().CRC, ra.CRC);
    EXPECT_EQ(CalcHexCRC(asBytes, 0), Crc(raw));
    EXPECT_EQ(CalcHexCRC(whole, 0), Crc(raw));
    EXPECT_EQ(CalcHexCRC(asBytes, 0x5A5A), CalcCRCFrom(0x5A5A, raw.data(), static_cast<std::int64_t>(raw.size())));
}

// --- the exchange -----------------------------------------------------------

struct AnswerCase {
    const char* Name;
    int CrcDelta;  // added to the right CRC in the answer
    Bytes Tail;    // bytes after the CRC (the status)
    bool Expected;
    // LastReason, with {theirs} and {ours} standing for the two CRCs as "4660 (0x1234)":
    // decimal as the verify's log line shows a CRC, hexadecimal beside it.
    std::string Reason;
};

std::string CrcText(unsigned v) {
    char text[24];
    std::snprintf(text, sizeof text, "%u (0x%04X)", v & 0xFFFFu, v & 0xFFFFu);
    return text;
}

std::string Fill(std::string text, const std::string& field, const std::string& value) {
    if (const auto at = text.find(field); at != std::string::npos) text.replace(at, field.size(), value);
    return text;
}
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.Name; }

class VerifyAnswer : public ClientTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(VerifyAnswer, NeedsTheSameCrcAndStatusOne) {
    const AnswerCase& c = GetParam();
    const THEXEditer hex = List({Linear(0x1D, 0), DataRecord(0, 16), Rec(1, 0, {})});
    const std::uint16_t crc = Crc(Seq(16));
    FakeController ctl("127.0.0.30", [&](const Bytes&, int) {
        const std::uint16_t v = static_cast<std::uint16_t>(crc + c.CrcDelta);
        Bytes p{4, static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>(v >> 8)};
        p.insert(p.end(), c.Tail.begin(), c.Tail.end());
        return std::vector<Reply>{{EncodeFrame(p)}};
    });
    MakeClient();
    Connect(ctl);
    client->HEXEditer = &hex;
    std::uint16_t cr = 0, crc2 = 0;
    EXPECT_EQ(client->Cmd_Verfy(cr, crc2), c.Expected);
    EXPECT_EQ(client->LastReason(), Fill(Fill(c.Reason, "{theirs}", CrcText(static_cast<unsigned>(crc + c.CrcDelta))),
                                         "{ours}", CrcText(crc)));
    EXPECT_EQ(cr, crc);
    EXPECT_EQ(crc2, CalcHexCRC(hex, 0));
    // Request: 04, start, size, CRC, all least significant byte first.
    const Bytes expected{4,
                         0x00,
                         0x00,
                         0x00,
                         0x9D,
                         16,
                         0,
                         0,
                         0,
                         static_cast<std::uint8_t>(crc & 0xFF),
                         static_cast<std::uint8_t>(crc >> 8)};
    EXPECT_EQ(ctl.Requests().at(0), expected);

    // Any range asked about is taken alike.
    const VerifyRequest asked{.Start = 0x9D000000, .Size = 16, .Crc = crc};
    EXPECT_EQ(client->ConfirmRange(asked, "the file's"), c.Expected);
    EXPECT_EQ(client->LastReason(), Fill(Fill(c.Reason, "{theirs}", CrcText(static_cast<unsigned>(crc + c.CrcDelta))),
                                         "{ours}", CrcText(crc)));
    EXPECT_EQ(ctl.Requests().at(1), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, VerifyAnswer,
    ::testing::Values(AnswerCase{"Confirmed", 0, {1}, true, ""},
                      AnswerCase{"StatusZero", 0, {0}, false, "the controller did not confirm the range (status 0)"},
                      AnswerCase{"OtherCrc", 1, {1}, false, "controller's CRC {theirs} differs from the file's {ours}"},
                      // No status byte: what follows the CRC is the frame's own CRC.
                      AnswerCase{"NoStatus", 0, {}, false, "answer too short: 3 payload bytes where verify needs 4"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ClientTest, VerifyAnswerOfTheCodeAloneFailsWhateverStaleBytesSay) {
    // "04" alone decodes to 04 84 40 (its own CRC), and byte 3 is left from an
    // earlier datagram. The range here is 00 00 00 04, whose CRC is 0x4084, and
    // the earlier answer leaves a 1 in byte 3: read as an answer, those bytes
    // would confirm the range. An answer without CRC and status confirms nothing.
    FakeController ctl("127.0.0.31", [](const Bytes&, int index) {
        if (index == 0) return std::vector<Reply>{{EncodeFrame({1, 1, 1, 1})}};
        return std::vector<Reply>{{EncodeFrame({4})}};
    });
    MakeClient();
    Connect(ctl);
    std::string ver;
    ASSERT_TRUE(client->Cmd_ReadVer(ver));  // leaves RXBuff[3] = 1
    const THEXEditer hex = List({Linear(0x1D, 0), Rec(0, 0, {0, 0, 0, 4})});
    std::uint16_t cr = 0, crc2 = 0;
    client->HEXEditer = &hex;
    const bool ok = client->Cmd_Verfy(cr, crc2);
    ASSERT_EQ(cr, 0x4084);
    EXPECT_EQ(Exchange().RXBuff[1], 0x84);
    EXPECT_EQ(Exchange().RXBuff[2], 0x40);
    EXPECT_EQ(Exchange().RXBuff[3], 1);
    EXPECT_FALSE(ok);
}

struct RefuseCase {
    const char* Name;
    THEXEditer Hex;
    const char* Says;
};
void PrintTo(const RefuseCase& c, std::ostream* os) { *os << c.Name; }

class VerifyRefuses : public ClientTest, public ::testing::WithParamInterface<RefuseCase> {};

TEST_P(VerifyRefuses, WithoutSendingAndSaysWhy) {
    FakeController ctl("127.0.0.32", [](const Bytes&, int) {
        return std::vector<Reply>{{EncodeFrame({4, 0xFF, 0xFF, 1})}};
    });
    MakeClient();
    Connect(ctl);
    client->HEXEditer = &GetParam().Hex;
    std::uint16_t cr = 7, crc2 = 0;
    EXPECT_FALSE(client->Cmd_Verfy(cr, crc2));
    EXPECT_EQ(crc2, CalcHexCRC(GetParam().Hex, 0));
    EXPECT_EQ(Exchange().LastCmd, 0);
    EXPECT_TRUE(ctl.RawRequests().empty());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_FALSE(messages[0].first);
    EXPECT_NE(messages[0].second.find(GetParam().Says), std::string::npos) << messages[0].second;
    EXPECT_EQ(client->LastReason(), messages[0].second);
}

INSTANTIATE_TEST_SUITE_P(
    Table, VerifyRefuses,
    ::testing::Values(RefuseCase{"NoDataInside", List({Rec(1, 0, {})}), "No data line lies inside"},
                      RefuseCase{"LineOutside",
                                 List({Linear(0x1D, 0), DataRecord(0, 4), Rec(2, 0, {0x10, 0}), DataRecord(0, 4)}),
                                 "Line 4: 4 data bytes at 0x80010000 lie outside"}),
    [](const auto& info) { return std::string(info.param.Name); });

// A fleet makes the image of its file once: a client given it asks about that image and builds none of
// its own (here it has no lines to build one from), and its crc2 from 0 comes with it.
TEST_F(ClientTest, VerifyAsksAboutTheSharedImage) {
    const THEXEditer hex = List({Linear(0x1D, 0), DataRecord(8, 16), Rec(1, 0, {})});
    const std::uint16_t crc = Crc(Seq(16));
    FakeController ctl("127.0.0.33", [crc](const Bytes&, int) {
        return std::vector<Reply>{
            {EncodeFrame({4, static_cast<std::uint8_t>(crc & 0xFF), static_cast<std::uint8_t>(crc >> 8), 1})}};
    });
    MakeClient();
    Connect(ctl);
    client->SharedImage = std::make_shared<const VirtualFlashImage>(hex);
    std::uint16_t cr = 0, crc2 = 0;
    EXPECT_TRUE(client->Cmd_Verfy(cr, crc2));
    EXPECT_EQ(cr, crc);
    EXPECT_EQ(crc2, CalcHexCRC(hex, 0));
    EXPECT_EQ(ctl.Requests().at(0),
              (Bytes{4, 0x08, 0x00, 0x00, 0x9D, 16, 0, 0, 0, static_cast<std::uint8_t>(crc & 0xFF),
                     static_cast<std::uint8_t>(crc >> 8)}));
}

TEST_F(ClientTest, VerifyContinuesCrc2FromTheValuePassedIn) {
    const THEXEditer hex = List({Linear(0x1D, 0), DataRecord(0, 4)});
    auto& clock = FakeClock();
    MakeClient(clock);
    client->Open("127.0.0.251", 6234);
    client->HEXEditer = &hex;
    std::uint16_t cr = 0, crc2 = 0xBEEF;
    EXPECT_FALSE(client->Cmd_Verfy(cr, crc2));  // nobody answers; both values are still set
    EXPECT_EQ(crc2, CalcHexCRC(hex, 0xBEEF));
    EXPECT_EQ(cr, Crc(Seq(4)));
    // The same with the image made beforehand, which holds crc2 from 0 only.
    client->SharedImage = std::make_shared<const VirtualFlashImage>(hex);
    crc2 = 0xBEEF;
    EXPECT_FALSE(client->Cmd_Verfy(cr, crc2));
    EXPECT_EQ(crc2, CalcHexCRC(hex, 0xBEEF));
}

}  // namespace
}  // namespace bootload::testing
