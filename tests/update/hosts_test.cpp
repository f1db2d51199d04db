// The controllers of a run, in process: --ip values and the lines of a
// --hosts file, with the usage errors that name the file and the line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "update/Targets.h"

namespace bootload::update {
namespace {

struct CanonicalCase {
    const char* Text;
    const char* Canonical;  // null: neither an address nor a host name
};

TEST(CanonicalHost, GivesOneFormPerControllerAndRefusesTheRest) {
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
            EXPECT_FALSE(got.has_value()) << *got;
        } else {
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(*got, c.Canonical);
        }
    }
}

// The hosts of ips and, when text is given, of a hosts file holding it,
// written under a name of its own for the call and removed after it; path
// is that file's (for the messages that name it).
TargetList GatherWithFile(const std::string& name, const std::vector<std::string>& ips, const char* text,
                          std::filesystem::path& path) {
    path = std::filesystem::temp_directory_path() / ("bootload-" + name + ".txt");
    if (text) std::ofstream(path, std::ios::binary) << text;
    TargetList list = GatherTargets(ips, text ? path.string() : "");
    std::filesystem::remove(path);
    return list;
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
    std::filesystem::path path;
    const TargetList list = GatherWithFile(std::string("hosts-") + c.Name, c.Ips, c.File, path);
    const std::string error = c.Error;
    EXPECT_EQ(list.Error, error.empty() || error.rfind("--ip", 0) == 0 ? error : path.string() + ": " + error);
    if (error.empty()) {
        EXPECT_EQ(Givens(list.Targets), c.Hosts);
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
        GatherCase{"ARangeBelongsToScan",
                   {},
                   "127.0.0.2\n127.0.0.10-19\n",
                   {},
                   "line 2: \"127.0.0.10-19\" is a range; a run takes one address a line, ranges belong to scan "
                   "(bootload scan 127.0.0.10-19 --hosts-out FILE writes such a file)"},
        GatherCase{"ABlockBelongsToScan",
                   {},
                   "127.0.0.0/30\n",
                   {},
                   "line 1: \"127.0.0.0/30\" is a range; a run takes one address a line, ranges belong to scan "
                   "(bootload scan 127.0.0.0/30 --hosts-out FILE writes such a file)"},
        GatherCase{"AnEscapeIsShownNotSent",
                   {},
                   "plc\x1b[2J\n",
                   {},
                   "line 1: \"plc\\x1B[2J\" is not an IPv4 address or a host name"},
        GatherCase{"AControlCharacterInAnIp",
                   {"plc-1\n12/16/26 12:00:00 forged"},
                   nullptr,
                   {},
                   "--ip \"plc-1\\x0A12/16/26 12:00:00 forged\": a control character is no part of an address or a "
                   "host name"},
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

// A hosts file is read a line at a time up to its limits, whatever it holds.
TEST(GatherFile, StopsAtItsLimits) {
    std::filesystem::path path;
    const std::string longLine = "plc-" + std::string(MaxHostLineLength, 'a') + "\n";
    TargetList list = GatherWithFile("long-line", {}, ("127.0.0.2\n" + longLine).c_str(), path);
    EXPECT_EQ(list.Error,
              path.string() + ": line 2: longer than 1024 characters; a line holds one address or host name");

    std::string many;
    for (std::size_t k = 0; k <= MaxTargets; ++k)
        many += "10." + std::to_string(k >> 16) + "." + std::to_string((k >> 8) & 255) + "." + std::to_string(k & 255) +
                "\n";
    list = GatherWithFile("many", {}, many.c_str(), path);
    EXPECT_EQ(list.Error,
              path.string() + ": more than 65536 controllers; a run takes at most that many (split the file)");

#ifndef _WIN32
    // Endless and without a line end: refused at its first line.
    list = GatherTargets({}, "/dev/zero");
    EXPECT_EQ(list.Error, "/dev/zero: line 1: longer than 1024 characters; a line holds one address or host name");
#endif
}

TEST(GatherFile, AMissingOneIsAnError) {
    const TargetList list = GatherTargets({}, "/nonexistent/bootload-hosts.txt");
    EXPECT_EQ(list.Error, "/nonexistent/bootload-hosts.txt: cannot be read");
}

}  // namespace
}  // namespace bootload::update

namespace bootload::update {
namespace {

// --- every address resolved before anything is sent ---------------------------

struct ResolveCase {
    const char* Name;
    std::vector<std::string> Ips;
    const char* File;                    // the hosts file's text; null: no file
    std::vector<std::string> Addresses;  // what each resolved to, in order
    const char* Error;                   // "{file}" stands for the hosts file's path; empty when none
};

std::string Fill(std::string text, const std::string& file) {
    for (std::size_t p; (p = text.find("{file}")) != std::string::npos;) text.replace(p, 6, file);
    return text;
}

class Resolve : public ::testing::TestWithParam<ResolveCase> {};

// The host list and the resolver read an address alike: the repeat check is
// made on the address a datagram would go to.
TEST_P(Resolve, FindsRepeatsOnTheAddressAndNamesWhatDoesNotResolve) {
    const ResolveCase& c = GetParam();
    std::filesystem::path path;
    const TargetList list = GatherWithFile(std::string("resolve-") + c.Name, c.Ips, c.File, path);
    const TargetList targets = list.Error.empty() ? ResolveTargets(list.Targets) : TargetList{{}, list.Error};
    const std::string error = Fill(c.Error, path.string());
    EXPECT_EQ(targets.Error, error);
    if (error.empty()) {
        std::vector<std::string> got;
        for (const Target& t : targets.Targets) got.push_back(t.Address);
        EXPECT_EQ(got, c.Addresses);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Resolve,
    ::testing::Values(
        // A leading zero is decimal for the repeat check and the client alike (the
        // system's resolver would read 010 as octal 8 and update 127.0.7.8 twice).
        ResolveCase{"LeadingZeroIsDecimal", {}, "127.0.7.010\n127.0.7.8\n", {"127.0.7.10", "127.0.7.8"}, ""},
        ResolveCase{
            "LeadingZeroRepeats", {}, "127.0.7.010\n127.0.7.10\n", {}, "{file}: line 2: 127.0.7.10 repeats line 1"},
        ResolveCase{"NameBesideItsAddress",
                    {},
                    "127.0.0.1\nlocalhost\n",
                    {},
                    "{file}: line 2: localhost: the same controller (127.0.0.1) as {file}: line 1: 127.0.0.1"},
        ResolveCase{"IpNameBesideAddress",
                    {"127.0.0.1", "localhost"},
                    nullptr,
                    {},
                    "--ip localhost: the same controller (127.0.0.1) as --ip 127.0.0.1"},
        ResolveCase{
            "NameThatDoesNotResolve",
            {},
            "127.0.0.2\nno-such-controller.invalid\n",
            {},
            "{file}: line 2: no-such-controller.invalid: the name does not resolve (Socket Error # 11001 Host not "
            "found.)"},
        ResolveCase{"ByteOrderMark",
                    {},
                    "\xEF\xBB\xBF"
                    "127.0.0.2\n127.0.0.3\n",
                    {"127.0.0.2", "127.0.0.3"},
                    ""}),
    [](const auto& info) { return std::string(info.param.Name); });

// Each target on its own, as the fleet window checks its rows: the others stay usable.
TEST(CheckTargets, RefusesEachBadTargetAloneAndResolvesTheRest) {
    std::vector<Target> targets{{"127.0.0.2", "127.0.0.2", {}},
                                {"no-such-controller.invalid", "no-such-controller.invalid", {}},
                                {"localhost", "localhost", {}},
                                {"127.0.0.1", "127.0.0.1", {}},
                                {"127.0.7.010", "127.0.7.010", {}}};
    const std::vector<std::string> refused = CheckTargets(targets);
    EXPECT_EQ(refused, (std::vector<std::string>{"", "the name does not resolve (Socket Error # 11001 Host not found.)",
                                                 "", "the same controller (127.0.0.1) as localhost", ""}));
    EXPECT_EQ(targets[0].Address, "127.0.0.2");
    EXPECT_EQ(targets[2].Address, "127.0.0.1");
    EXPECT_EQ(targets[4].Address, "127.0.7.10");
}

}  // namespace
}  // namespace bootload::update
