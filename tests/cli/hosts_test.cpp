// The controllers of a run, in process: --ip values and the lines of a
// --hosts file, with the usage errors that name the file and the line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli/HostList.h"

namespace bootload::cli {
namespace {

struct CanonicalCase {
    const char* Text;
    const char* Canonical;  // null: neither an address nor a host name
};

TEST(CanonicalHost, GivesOneFormPerControllerAndRefusesTheRest) {
    // Zeros in front are dropped and the digits read as decimal, but a part may have three digits
    // at most: "02" is 2, while "0001" is refused. Digits and dots that make no address, such as
    // "1.2.3", are not taken for a host name either.
    for (const CanonicalCase& c : {
             CanonicalCase{"127.0.0.2", "127.0.0.2"},
             CanonicalCase{"127.000.0.02", "127.0.0.2"},
             CanonicalCase{"255.255.255.255", "255.255.255.255"},
             CanonicalCase{"Controller-7.Plant.example", "controller-7.plant.example"},
             CanonicalCase{"a", "a"},
             CanonicalCase{"256.0.0.1", nullptr},
             CanonicalCase{"1.2.3", nullptr},
             CanonicalCase{"1.2.3.4.5", nullptr},
             CanonicalCase{"0001.2.3.4", nullptr},
             CanonicalCase{"-lead.example", nullptr},
             CanonicalCase{"trail-.example", nullptr},
             CanonicalCase{"two..dots", nullptr},
             CanonicalCase{"under_score", nullptr},
             CanonicalCase{"", nullptr},
         }) {
        SCOPED_TRACE(c.Text);
        const auto got = CanonicalHost(c.Text);
        if (c.Canonical == nullptr) {
            // *got is read just when the expectation fails, which is when there is a value to
            // print.
            EXPECT_FALSE(got.has_value()) << *got;
        } else {
            // Ends the test before the next line would read an empty result.
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(*got, c.Canonical);
        }
    }
}

struct GatherCase {
    const char* Name;
    std::vector<std::string> Ips;
    const char* File;  // the hosts file's text; null: no file
    std::vector<std::string> Hosts;
    const char* Error;  // after "FILE: " for the file's errors; empty when none
};

class Gather : public ::testing::TestWithParam<GatherCase> {};

TEST_P(Gather, KeepsTheOrderAndNamesTheLineOfAnError) {
    const GatherCase& c = GetParam();
    // The case's name keeps the files of different cases apart, should they run at the same time.
    const auto path = std::filesystem::temp_directory_path() / (std::string("bootload-hosts-") + c.Name + ".txt");
    // Binary mode keeps "\r\n" as written, so the carriage return reaches the parser on every
    // platform. The unnamed stream closes at the end of this statement, and the text is in the
    // file before GatherHosts reads it.
    if (c.File) std::ofstream(path, std::ios::binary) << c.File;
    const THostList list = GatherHosts(c.Ips, c.File ? path.string() : "");
    // Removed before the first check, so a failing case leaves no file behind.
    std::filesystem::remove(path);
    const std::string error = c.Error;
    EXPECT_EQ(list.Error, error.empty() || error.rfind("--ip", 0) == 0 ? error : path.string() + ": " + error);
    // The hosts are compared for a good list alone; what is left in them after an error is not
    // laid down here.
    if (error.empty()) {
        EXPECT_EQ(list.Hosts, c.Hosts);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Gather,
    ::testing::Values(
        GatherCase{"IpsOnly", {"127.0.0.3", "127.0.0.2"}, nullptr, {"127.0.0.3", "127.0.0.2"}, ""},
        GatherCase{"IpsThenFile",
                   {"127.0.0.9"},
                   "# plant A\n127.0.0.2\n\n  127.0.0.3  # spare\r\nplc-4\n",
                   {"127.0.0.9", "127.0.0.2", "127.0.0.3", "plc-4"},
                   ""},
        GatherCase{"EmptyFile", {}, "# nothing yet\n\n", {}, ""},
        GatherCase{"RepeatedIp",
                   {"127.0.0.2", "127.000.0.2"},
                   nullptr,
                   {},
                   "--ip 127.000.0.2: the same controller as --ip 127.0.0.2"},
        GatherCase{
            "RepeatedIpNameCase", {"PLC-1", "plc-1"}, nullptr, {}, "--ip plc-1: the same controller as --ip PLC-1"},
        GatherCase{"NotAnAddress",
                   {},
                   "127.0.0.2\n127.0.0.256\n",
                   {},
                   "line 2: \"127.0.0.256\" is not an IPv4 address or a host name"},
        GatherCase{"TwoOnALine",
                   {},
                   "127.0.0.2 127.0.0.3\n",
                   {},
                   "line 1: \"127.0.0.2 127.0.0.3\" is not an IPv4 address or a host name"},
        GatherCase{"RepeatInFile", {}, "127.0.0.2\n# x\n127.0.0.02\n", {}, "line 3: 127.0.0.02 repeats line 1"},
        GatherCase{"FileRepeatsIp", {"127.0.0.5"}, "127.0.0.5\n", {}, "line 1: 127.0.0.5 repeats --ip 127.0.0.5"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(GatherFile, AMissingOneIsAnError) {
    const THostList list = GatherHosts({}, "/nonexistent/bootload-hosts.txt");
    // The file as a whole is at fault here, so the message names no line.
    EXPECT_EQ(list.Error, "/nonexistent/bootload-hosts.txt: cannot be read");
}

}  // namespace
}  // namespace bootload::cli
