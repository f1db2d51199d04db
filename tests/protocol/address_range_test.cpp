// The ranges a scan accepts: each form with its addresses, the refusals with
// their messages, and the list made of several ranges.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "protocol/AddressRange.h"

namespace bootload::testing {
namespace {

// Checks single range texts through ParseAddressRange, then whole lists through
// ExpandAddressRanges. The parsed result has three outcomes, an address span, a host name to look
// up or an error, and the two tables check that the outcomes a text should not give stay empty.
// The list tests go through Expand, which supplies a fixed name table as the lookup, so they do
// not depend on the machine's resolver; only the last test uses the default lookup. Addresses are
// mostly compared as dotted text, so a failure shows them readably.
struct ValidCase {
    const char* Text;
    const char* First;  // nullptr: a host name
    const char* Last;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ValidCase; without it a failure would print the struct's raw bytes.
void PrintTo(const ValidCase& c, std::ostream* os) { *os << '"' << c.Text << '"'; }

class ValidRange : public ::testing::TestWithParam<ValidCase> {};

TEST_P(ValidRange, GivesItsAddresses) {
    const ValidCase& c = GetParam();
    const ParsedRange r = ParseAddressRange(c.Text);
    EXPECT_EQ(r.Error, "");
    // Host name rows hold nullptr in both First and Last, so the test must return before the
    // comparisons below, which would read a string through a null pointer.
    if (c.First == nullptr) {
        EXPECT_FALSE(r.Span);
        EXPECT_EQ(r.HostName, c.Text);
        return;
    }
    // ASSERT rather than EXPECT, because the lines below dereference the span. Both its ends are
    // inclusive: a single address has First equal to Last.
    ASSERT_TRUE(r.Span);
    EXPECT_EQ(r.HostName, "");
    EXPECT_EQ(IPv4Text(r.Span->First), c.First);
    EXPECT_EQ(IPv4Text(r.Span->Last), c.Last);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ValidRange,
    ::testing::Values(
        ValidCase{"192.168.0.17", "192.168.0.17", "192.168.0.17"}, ValidCase{"0.0.0.0", "0.0.0.0", "0.0.0.0"},
        ValidCase{"255.255.255.255", "255.255.255.255", "255.255.255.255"},
        ValidCase{"010.001.000.007", "10.1.0.7", "10.1.0.7"},  // leading zeros are decimal
        ValidCase{"192.168.0.0/24", "192.168.0.0", "192.168.0.255"},
        ValidCase{"192.168.0.77/24", "192.168.0.0", "192.168.0.255"},  // bits beyond N ignored
        ValidCase{"10.1.2.3/16", "10.1.0.0", "10.1.255.255"}, ValidCase{"10.1.2.3/32", "10.1.2.3", "10.1.2.3"},
        ValidCase{"10.1.2.3/31", "10.1.2.2", "10.1.2.3"},
        ValidCase{"255.255.255.255/16", "255.255.0.0", "255.255.255.255"},
        ValidCase{"10.0.0.10-40", "10.0.0.10", "10.0.0.40"}, ValidCase{"10.0.0.7-7", "10.0.0.7", "10.0.0.7"},
        ValidCase{"10.0.0.0-255", "10.0.0.0", "10.0.0.255"}, ValidCase{"controller-7.lab", nullptr, nullptr},
        ValidCase{"localhost", nullptr, nullptr}, ValidCase{"Rack2.example", nullptr, nullptr},
        ValidCase{"1x.2", nullptr, nullptr}));

// Text is a std::string, not a const char*, so that a row can hold a NUL byte inside it. Name
// becomes part of the test's name, so it must be unique in the table and made of letters and
// digits.
struct InvalidCase {
    const char* Name;
    std::string Text;
    std::string Error;
};
// Prints the name and not the text, which in some rows holds a NUL or non-ASCII bytes.
void PrintTo(const InvalidCase& c, std::ostream* os) { *os << c.Name; }

class InvalidRange : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(InvalidRange, IsRefusedWithItsNameAndWhy) {
    const InvalidCase& c = GetParam();
    const ParsedRange r = ParseAddressRange(c.Text);
    EXPECT_FALSE(r.Span);
    EXPECT_EQ(r.HostName, "");
    EXPECT_EQ(r.Error, c.Error);
}

INSTANTIATE_TEST_SUITE_P(
    Table, InvalidRange,
    ::testing::Values(
        InvalidCase{"Empty", "", "range \"\": empty"},
        InvalidCase{"OctetTooLarge", "10.0.0.256",
                    "range \"10.0.0.256\": not an IPv4 address (four numbers from 0 to 255)"},
        InvalidCase{"ThreeNumbers", "10.0.0", "range \"10.0.0\": not an IPv4 address (four numbers from 0 to 255)"},
        InvalidCase{"FiveNumbers", "10.0.0.1.2",
                    "range \"10.0.0.1.2\": not an IPv4 address (four numbers from 0 to 255)"},
        InvalidCase{"FourDigits", "10.0.0.0001",
                    "range \"10.0.0.0001\": not an IPv4 address (four numbers from 0 to 255)"},
        InvalidCase{"EmptyNumber", "10..0.1", "range \"10..0.1\": not an IPv4 address (four numbers from 0 to 255)"},
        InvalidCase{"TrailingDot", "10.0.0.1.",
                    "range \"10.0.0.1.\": not an IPv4 address (four numbers from 0 to 255)"},
        InvalidCase{"PrefixTooShort", "10.0.0.0/15",
                    "range \"10.0.0.0/15\": the prefix length after the / must be a number from 16 to 32"},
        InvalidCase{"PrefixTooLong", "10.0.0.0/33",
                    "range \"10.0.0.0/33\": the prefix length after the / must be a number from 16 to 32"},
        InvalidCase{"PrefixMissing", "10.0.0.0/",
                    "range \"10.0.0.0/\": the prefix length after the / must be a number from 16 to 32"},
        InvalidCase{"PrefixNotANumber", "10.0.0.0/2x",
                    "range \"10.0.0.0/2x\": the prefix length after the / must be a number from 16 to 32"},
        InvalidCase{"PrefixWithSign", "10.0.0.0/+24",
                    "range \"10.0.0.0/+24\": the prefix length after the / must be a number from 16 to 32"},
        InvalidCase{"BlockOfAName", "rack/24", "range \"rack/24\": \"rack\" before the / is not an IPv4 address"},
        InvalidCase{"TwoSlashes", "10.0.0.0/24/8",
                    "range \"10.0.0.0/24/8\": the prefix length after the / must be a number from 16 to 32"},
        InvalidCase{"RangeBackwards", "10.0.0.40-10",
                    "range \"10.0.0.40-10\": the range runs backwards, from 40 down to 10"},
        InvalidCase{"RangeEndTooLarge", "10.0.0.1-256",
                    "range \"10.0.0.1-256\": \"256\" after the - is not a number from 0 to 255"},
        InvalidCase{"RangeEndMissing", "10.0.0.1-",
                    "range \"10.0.0.1-\": \"\" after the - is not a number from 0 to 255"},
        InvalidCase{"RangeOfWholeAddresses", "10.0.0.1-10.0.0.9",
                    "range \"10.0.0.1-10.0.0.9\": \"10.0.0.9\" after the - is not a number from 0 to 255"},
        InvalidCase{"RangeInAnInnerNumber", "10.0.1-2.7",
                    "range \"10.0.1-2.7\": \"10.0.1\" before the - is not an IPv4 address"},
        InvalidCase{"TwoDashes", "10.0.0.1-5-9",
                    "range \"10.0.0.1-5-9\": \"5-9\" after the - is not a number from 0 to 255"},
        InvalidCase{"Blank", "10.0.0.1 ",
                    "range \"10.0.0.1 \": not an IPv4 address, a host name, A.B.C.D/N or A.B.C.D-E"},
        InvalidCase{"Underscore", "rack_2",
                    "range \"rack_2\": not an IPv4 address, a host name, A.B.C.D/N or A.B.C.D-E"},
        InvalidCase{"LabelEndsInHyphen", "rack-.lab",
                    "range \"rack-.lab\": not an IPv4 address, a host name, A.B.C.D/N or A.B.C.D-E"},
        InvalidCase{"NonAscii",
                    "r\xC3\xA4"
                    "ck",
                    "range \"r\xC3\xA4"
                    "ck\": not an IPv4 address, a host name, A.B.C.D/N or A.B.C.D-E"},
        InvalidCase{
            "NulInside", std::string("10.0.0.1\0", 9),
            "range \"" + std::string("10.0.0.1\0", 9) + "\": not an IPv4 address, a host name, A.B.C.D/N or A.B.C.D-E"},
        InvalidCase{
            "LongLabel", std::string(64, 'a'),
            "range \"" + std::string(64, 'a') + "\": not an IPv4 address, a host name, A.B.C.D/N or A.B.C.D-E"}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- lists of ranges ----------------------------------------------------------

// Names as a lookup of the test's own would give them.
AddressList Expand(const std::vector<std::string>& ranges) {
    static const std::map<std::string, std::string> names{{"rack-a", "127.0.9.5"}, {"rack-b", "127.0.9.200"}};
    return ExpandAddressRanges(ranges, [](const std::string& name, std::string& error) -> std::optional<IPv4> {
        const auto it = names.find(name);
        if (it == names.end()) {
            // Only the reason goes here; the expansion puts the range's name in front, as the
            // rack-c check below expects.
            error = "no such host in the test";
            return std::nullopt;
        }
        return ParseIPv4(it->second);
    });
}

// Ignores list.Error, and a refused list comes out as no texts at all.
std::vector<std::string> Texts(const AddressList& list) {
    std::vector<std::string> texts;
    for (IPv4 a : list.Addresses) texts.push_back(IPv4Text(a));
    return texts;
}

TEST(AddressList, IsTheSortedUnionOfItsRangesWithNamesLookedUp) {
    // Eleven addresses are named but nine are distinct: 6 is in both short ranges, and rack-a is
    // the 5 of the first.
    const AddressList list = Expand({"127.0.9.9", "127.0.9.4-6", "rack-b", "127.0.9.6-8", "rack-a", "127.0.8.254/31"});
    EXPECT_EQ(list.Error, "");
    EXPECT_EQ(Texts(list),
              (std::vector<std::string>{"127.0.8.254", "127.0.8.255", "127.0.9.4", "127.0.9.5", "127.0.9.6",
                                        "127.0.9.7", "127.0.9.8", "127.0.9.9", "127.0.9.200"}));
}

TEST(AddressList, SortsAsNumbersNotAsText) {
    const AddressList list = Expand({"10.0.0.100", "10.0.0.9", "9.255.255.255", "10.0.0.10"});
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"9.255.255.255", "10.0.0.9", "10.0.0.10", "10.0.0.100"}));
}

TEST(AddressList, HoldsAtMost65536Addresses) {
    // A whole /16 is the most; overlapping ranges count once.
    AddressList list = Expand({"10.9.0.0/16", "10.9.4.0/24", "10.9.255.255"});
    EXPECT_EQ(list.Error, "");
    // Must stop the test on failure, as front() and back() need a list that is not empty.
    ASSERT_EQ(list.Addresses.size(), 65536u);
    EXPECT_EQ(IPv4Text(list.Addresses.front()), "10.9.0.0");
    EXPECT_EQ(IPv4Text(list.Addresses.back()), "10.9.255.255");

    list = Expand({"10.9.0.0/16", "10.10.0.0"});
    EXPECT_TRUE(list.Addresses.empty());
    EXPECT_EQ(list.Error, "the ranges hold 65537 addresses; a scan asks at most 65536");

    // Far beyond: the count is made without listing the addresses.
    std::vector<std::string> many;
    many.reserve(256);
    for (int k = 0; k < 256; ++k) many.push_back("10." + std::to_string(k) + ".0.0/16");
    EXPECT_EQ(Expand(many).Error, "the ranges hold 16777216 addresses; a scan asks at most 65536");
}

TEST(AddressList, NamesTheFirstBadRangeOrTheNameThatCannotBeLookedUp) {
    // The second and third ranges are both bad; the earlier one is reported, and the good range
    // ahead of it does not hide the error.
    EXPECT_EQ(Expand({"127.0.9.1", "127.0.9.0/8", "nonsense!"}).Error,
              "range \"127.0.9.0/8\": the prefix length after the / must be a number from 16 to 32");
    const AddressList list = Expand({"rack-a", "rack-c"});
    // rack-a was found, yet its address is not kept: one failed name empties the whole list.
    EXPECT_TRUE(list.Addresses.empty());
    EXPECT_EQ(list.Error, "range \"rack-c\": no such host in the test");
    EXPECT_EQ(Expand({}).Addresses.size(), 0u);
}

TEST(AddressList, TheSystemsLookupFindsLocalhost) {
    // Leaving out the second argument selects the default lookup, so this test needs a machine
    // that resolves localhost to an IPv4 address.
    const AddressList list = ExpandAddressRanges({"localhost"});
    EXPECT_EQ(list.Error, "");
    ASSERT_EQ(list.Addresses.size(), 1u);
    EXPECT_EQ(list.Addresses[0] >> 24, 127u);
}

}  // namespace
}  // namespace bootload::testing
