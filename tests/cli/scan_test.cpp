// bootload scan against a simulated fleet with gaps, each program its own
// process: the table, JSON Lines, the hosts file that the update reads, and
// the exit status of each kind of failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifdef __linux__
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#endif

#include "platform/Socket.h"
#include "tests/support/FleetFixture.h"
#include "tests/support/RunProgram.h"
#include "tools/process/SimProcess.h"
#include "tools/process/TestHost.h"

namespace bootload::testing {
namespace {

using nlohmann::json;

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

using ScanTest = TFleetFixture;

// When the datagram last read from socket arrived: the system's time stamp
// (Linux), else woke, when the reader found it.
std::chrono::microseconds ArrivalOfLast([[maybe_unused]] SocketHandle socket, std::chrono::microseconds woke) {
#ifdef __linux__
    timeval stamp{};
    if (::ioctl(socket, SIOCGSTAMP, &stamp) == 0)
        return std::chrono::seconds(stamp.tv_sec) + std::chrono::microseconds(stamp.tv_usec);
    ADD_FAILURE() << "no time stamp for a datagram";
#endif
    return woke;
}

// Twelve controllers on 127.0.30.2 to .13, of which .5 and .9 never answer;
// the range 127.0.30.0/28 covers them and four addresses where nobody is.
const std::vector<std::string> kAnswering{"127.0.30.2", "127.0.30.3",  "127.0.30.4",  "127.0.30.6",  "127.0.30.7",
                                          "127.0.30.8", "127.0.30.10", "127.0.30.11", "127.0.30.12", "127.0.30.13"};

TEST_F(ScanTest, AFleetWithGapsIsListedInAddressOrderAsTableJsonAndHostsFileThatAnUpdateReads) {
    TSimProcess sim({"--bind", "127.0.30.2", "--controllers", "12", "--silent", "127.0.30.5", "--silent", "127.0.30.9",
                     "--bootloader-version", "4.1"});
    const std::string hostsFile = Path("found.txt");
    const TRunResult text =
        RunProgram("bootload", {"--parallel", "16", "scan", "127.0.30.0/28", "--hosts-out", hostsFile});
    const TRunResult js = RunProgram("bootload", {"--parallel", "16", "--fast", "--json", "scan", "127.0.30.0/28"});

    // The table: a heading, one row per answer in numeric order, the count.
    EXPECT_EQ(text.Exit, 0) << text.Err;
    EXPECT_EQ(text.Err, "");
    const auto lines = Lines(text.Out);
    ASSERT_EQ(lines.size(), kAnswering.size() + 2) << text.Out;
    EXPECT_EQ(Words(lines[0]), (std::vector<std::string>{"address", "version", "ms"}));
    for (std::size_t i = 0; i < kAnswering.size(); ++i) {
        const auto w = Words(lines[i + 1]);
        ASSERT_EQ(w.size(), 3u) << lines[i + 1];
        EXPECT_EQ(w[0], kAnswering[i]);
        EXPECT_EQ(w[1], "4.1");
        const double ms = std::stod(w[2]);
        EXPECT_TRUE(ms >= 0 && ms < 2000) << lines[i + 1];
    }
    EXPECT_EQ(lines.back(), "10 of 16 addresses answered");

    // JSON Lines: a found event per answer, then the summary in address order.
    EXPECT_EQ(js.Exit, 0) << js.Err;
    const auto events = Lines(js.Out);
    ASSERT_EQ(events.size(), kAnswering.size() + 1) << js.Out;
    std::set<std::string> foundEvents;
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        const json e = json::parse(events[i]);
        SCOPED_TRACE(events[i]);
        EXPECT_EQ(e["event"], "found");
        EXPECT_TRUE(e["time"].is_string());
        EXPECT_EQ(e["version"], "4.1");
        EXPECT_TRUE(e["ms"].is_number());
        foundEvents.insert(e["controller"].get<std::string>());
    }
    EXPECT_EQ(foundEvents, std::set<std::string>(kAnswering.begin(), kAnswering.end()));
    const json summary = json::parse(events.back());
    EXPECT_EQ(summary["event"], "summary");
    EXPECT_EQ(summary["scanned"], 16);
    ASSERT_EQ(summary["found"].size(), kAnswering.size());
    for (std::size_t i = 0; i < kAnswering.size(); ++i) {
        EXPECT_EQ(summary["found"][i]["controller"], kAnswering[i]);
        EXPECT_EQ(summary["found"][i]["version"], "4.1");
        EXPECT_TRUE(summary["found"][i]["ms"].is_number());
    }

    // The hosts file holds exactly the answering addresses; the fleet verbs read it.
    std::vector<std::string> listed;
    for (const std::string& line : Lines(ReadFileText(hostsFile))) {
        const auto words = Words(line.substr(0, line.find('#')));
        if (!words.empty()) listed.push_back(words[0]);
    }
    EXPECT_EQ(listed, kAnswering);
    const TRunResult version = RunProgram("bootload", {"--hosts", hostsFile, "version"});
    EXPECT_EQ(version.Exit, 0) << version.Out << version.Err;
    EXPECT_EQ(Lines(version.Out).back(), "10 of 10 controllers succeeded, 0 failed");

    // The same addresses from a hosts file, and several ranges that overlap.
    const TRunResult again =
        RunProgram("bootload", {"--hosts", hostsFile, "--parallel", "16", "scan", "127.0.30.4-7", "127.0.30.5"});
    EXPECT_EQ(again.Exit, 0) << again.Err;
    EXPECT_EQ(Lines(again.Out).back(), "10 of 11 addresses answered");  // .5 is listed, silent
    EXPECT_EQ(sim.Stop(), 0);
}

// Every controller of a large fleet is heard, paced and with --fast: 800 on
// a /22 answering at once at the most --rate allows (their answers come back
// together; sent all at once, they would overflow the socket's receive buffer
// and controllers would go missing; --parallel, which a scan ignores, as old
// scripts give it), and 1,000 on a /22 at the default rate.
TEST_F(ScanTest, EveryControllerOfALargeFleetIsHeard) {
    struct Fleet {
        const char* first;
        const char* controllers;
        const char* range;
        std::vector<std::string> options;
        const char* count;
    };
    const std::vector<Fleet> fleets{
        {"127.0.44.1", "800", "127.0.44.0/22", {"--parallel", "1024", "--rate", "10000"}, "800 of 1024"},
        {"127.0.48.1", "1000", "127.0.48.0/22", {}, "1000 of 1024"},
    };
    for (const Fleet& f : fleets) {
        SCOPED_TRACE(f.range);
        TSimProcess sim({"--bind", f.first, "--controllers", f.controllers}, 30000);
        for (bool fast : {false, true}) {
            SCOPED_TRACE(fast ? "fast" : "looking every 2 ms");
            std::vector<std::string> args = f.options;
            if (fast) args.emplace_back("--fast");
            args.insert(args.end(), {"scan", f.range});
            const TRunResult r = RunProgram("bootload", args);
            EXPECT_EQ(r.Exit, 0) << r.Err;
            EXPECT_EQ(Lines(r.Out).back(), std::string(f.count) + " addresses answered");
        }
        EXPECT_EQ(sim.Stop(), 0);
    }
}

// --rate as the receiving side sees it: 200 addresses at 200 requests a
// second, each on a socket of its own that notes when its request came (the
// system's time stamp of the datagram where it keeps one, so that a recorder
// held up for a while does not bunch its arrivals). No 100 ms may hold much
// more than its share (20), and each address is asked once. No speed is
// asserted, only the shape.
TEST_F(ScanTest, RequestsLeaveAtTheRateAsked) {
    constexpr int Addresses = 200, Rate = 200;
    std::vector<std::unique_ptr<UdpSocket>> sockets;
    for (int k = 1; k <= Addresses; ++k)
        sockets.push_back(std::make_unique<UdpSocket>("127.0.32." + std::to_string(k),
                                                      sockets.empty() ? 0 : sockets.front()->LocalPort()));
    std::vector<SocketHandle> handles;
    handles.reserve(sockets.size());
    for (const auto& socket : sockets) handles.push_back(socket->Handle());
    std::vector<std::chrono::microseconds> arrivals;
    std::vector<int> requests(Addresses, 0);
    std::atomic<bool> stop{false};
    std::thread recorder([&] {
        std::unique_ptr<bool[]> ready(new bool[handles.size()]);
        std::uint8_t buf[512];
        while (!stop) {
            if (WaitReadable(handles.data(), ready.get(), handles.size(), 5) <= 0) continue;
            const auto woke = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now().time_since_epoch());
            for (std::size_t k = 0; k < handles.size(); ++k) {
                if (!ready[k]) continue;
                sockaddr_in from{};
                while (sockets[k]->TakeReady(buf, sizeof buf, from) >= 0) {
                    arrivals.push_back(ArrivalOfLast(handles[k], woke));
                    ++requests[k];
                }
            }
        }
    });
    const TRunResult r =
        RunProgram("bootload", {"--rate", std::to_string(Rate), "--port", std::to_string(sockets.front()->LocalPort()),
                                "scan", "127.0.32.1-" + std::to_string(Addresses)});
    stop = true;
    recorder.join();
    EXPECT_EQ(r.Exit, 1) << r.Err;
    EXPECT_EQ(r.Out, "0 of 200 addresses answered\n");
    EXPECT_EQ(requests, std::vector<int>(Addresses, 1));
    std::sort(arrivals.begin(), arrivals.end());
    const std::size_t share = Rate / 10;
    for (std::size_t k = 0; k < arrivals.size(); ++k) {
        std::size_t inWindow = 0;
        for (std::size_t j = k; j < arrivals.size() && arrivals[j] - arrivals[k] < std::chrono::milliseconds(100); ++j)
            ++inWindow;
        EXPECT_LE(inWindow, 2 * share) << "request " << k;
    }
}

// An empty list would lose an earlier scan's hosts: the file is left as it was.
TEST_F(ScanTest, NobodyAnsweringIsExitOneAndLeavesTheHostsFileAsItWas) {
    const std::string hostsFile = Path("found.txt");
    std::ofstream(hostsFile, std::ios::binary) << "127.0.31.7\n127.0.31.8\n";
    const TRunResult text = RunProgram("bootload", {"scan", "127.0.31.1-3", "--hosts-out", hostsFile});
    EXPECT_EQ(text.Exit, 1);
    EXPECT_EQ(text.Out, "0 of 3 addresses answered\n");
    EXPECT_EQ(text.Err, "bootload: " + hostsFile + ": no controller answered; the file is left as it was\n");
    EXPECT_EQ(ReadFileText(hostsFile), "127.0.31.7\n127.0.31.8\n");
    const TRunResult js = RunProgram("bootload", {"--json", "--fast", "scan", "127.0.31.9"});
    EXPECT_EQ(js.Exit, 1);
    EXPECT_EQ(json::parse(js.Out), json::parse(R"({"event":"summary","scanned":1,"found":[],"not_asked":0})"));
}

// The system refuses a request to the broadcast address for good (no
// SO_BROADCAST): the summary counts it as not asked, and says why once.
TEST_F(ScanTest, AnAddressThatCouldNotBeAskedIsCountedInTheSummary) {
    const TRunResult text = RunProgram("bootload", {"scan", "127.255.255.255"});
    EXPECT_EQ(text.Exit, 1);
    EXPECT_EQ(text.Out, "0 of 1 addresses answered, 1 could not be asked\n");
    EXPECT_EQ(text.Err.rfind("bootload: 127.255.255.255: Socket Error # ", 0), 0u) << text.Err;
    const TRunResult js = RunProgram("bootload", {"--json", "scan", "127.255.255.255"});
    EXPECT_EQ(js.Exit, 1);
    EXPECT_EQ(json::parse(js.Out), json::parse(R"({"event":"summary","scanned":1,"found":[],"not_asked":1})"));
}

TEST_F(ScanTest, ABindThatFailsIsExitThree) {
    TSimProcess sim({"--bind", "127.0.31.20"});
    const TRunResult r =
        RunProgram("bootload", {"--bind", "127.0.31.20", "--local-port", "6234", "scan", "127.0.31.21"});
    EXPECT_EQ(r.Exit, 3);
    EXPECT_EQ(r.Out, "");
    EXPECT_NE(r.Err.find("bootload: 127.0.31.20:6234: Could not bind socket."), std::string::npos) << r.Err;
}

struct UsageCase {
    const char* Name;
    std::vector<std::string> Args;
    const char* Err;
};
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.Name; }

class ScanUsage : public ScanTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(ScanUsage, IsExitTwoNamingTheFaultBeforeAnythingIsSent) {
    const UsageCase& c = GetParam();
    const TRunResult r = RunProgram("bootload", c.Args);
    EXPECT_EQ(r.Exit, 2);
    EXPECT_EQ(r.Out, "");
    // {rate}: what the parser says of a --rate out of bounds, followed by the
    // list of verbs that every usage error of the parser gives.
    std::string err = c.Err;
    if (const auto at = err.find("{rate}"); at != std::string::npos) {
        err.replace(at, 6, "is not a whole number from 1 to 10000");
        const std::size_t end = r.Err.find('\n');
        EXPECT_EQ(r.Err.substr(0, end), std::string("bootload: ") + err);
        EXPECT_EQ(r.Err.compare(end + 1, 17, "bootload: verbs: "), 0) << r.Err;
        return;
    }
    EXPECT_EQ(r.Err, std::string("bootload: ") + err + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScanUsage,
    ::testing::Values(
        UsageCase{"BadRange",
                  {"scan", "127.0.31.1", "127.0.31.40-30"},
                  "range \"127.0.31.40-30\": the range runs backwards, from 40 down to 30"},
        UsageCase{"PrefixTooShort",
                  {"scan", "127.0.0.0/8"},
                  "range \"127.0.0.0/8\": the prefix length after the / must be a number from 16 to 32"},
        UsageCase{"TooManyAddresses",
                  {"scan", "127.1.0.0/16", "127.2.0.0/31"},
                  "the ranges hold 65538 addresses; a scan asks at most 65536"},
        UsageCase{"NoAddresses", {"scan"}, "scan needs the addresses to ask: RANGE... or --hosts FILE"},
        UsageCase{"Retries", {"--retries", "1", "scan", "127.0.31.1"}, "--retries applies to update only"},
        UsageCase{"RateZero", {"--rate", "0", "scan", "127.0.31.1"}, "--rate: 0 {rate}"},
        UsageCase{"RateTooHigh", {"--rate", "10001", "scan", "127.0.31.1"}, "--rate: 10001 {rate}"},
        UsageCase{"RateNoNumber", {"--rate", "fast", "scan", "127.0.31.1"}, "--rate: fast {rate}"},
        UsageCase{
            "RateForAnotherVerb", {"--ip", "127.0.31.1", "--rate", "100", "version"}, "--rate applies to scan only"},
        UsageCase{"HostsOutUnwritable",
                  {"scan", "127.0.31.1", "--hosts-out", "/nonexistent-folder/found.txt"},
                  "/nonexistent-folder/found.txt: the folder /nonexistent-folder does not exist"}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace bootload::testing
