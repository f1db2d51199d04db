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

using ScanTest = FleetFixture;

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
    SimProcess sim({"--bind", "127.0.30.2", "--controllers", "12", "--silent", "127.0.30.5", "--silent", "127.0.30.9",
                    "--bootloader-version", "4.1"});
    const std::string hostsFile = Path("found.txt");
    const RunResult text =
        RunProgram("bootload", {"--parallel", "16", "scan", "127.0.30.0/28", "--hosts-out", hostsFile});
    const RunResult js = RunProgram("bootload", {"--parallel", "16", "--fast", "--json", "scan", "127.0.30.0/28"});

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
    const RunResult version = RunProgram("bootload", {"--hosts", hostsFile, "version"});
    EXPECT_EQ(version.Exit, 0) << version.Out << version.Err;
    EXPECT_EQ(Lines(version.Out).back(), "10 of 10 controllers succeeded, 0 failed");

    // The same addresses from a hosts file, and several ranges that overlap.
    const RunResult again =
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
        SimProcess sim({"--bind", f.first, "--controllers", f.controllers}, 30000);
        for (bool fast : {false, true}) {
            SCOPED_TRACE(fast ? "fast" : "looking every 2 ms");
            std::vector<std::string> args = f.options;
            if (fast) args.emplace_back("--fast");
            args.insert(args.end(), {"scan", f.range});
            const RunResult r = RunProgram("bootload", args);
            EXPECT_EQ(r.Exit, 0) << r.Err;
            EXPECT_EQ(Lines(r.Out).back(), std::string(f.count) + " addresses answered");
        }
        EXPECT_EQ(sim.Stop(), 0);
    }
}

// --rate as the receiving side sees it: 200 addresses at 200 requests a
// second, each on a socket of its own that notes when its requests came (the
// system's time stamp of the datagram where it keeps one, so that a recorder
// held up for a while does not bunch its arrivals). No 100 ms may hold much
// more than its share (20), asks again included; each address is asked as
// often as --tries says (twice unless given), a second apart. No speed is
// asserted, only the shape.
TEST_F(ScanTest, RequestsLeaveAtTheRateAskedAndEachSilentAddressIsAskedTries) {
    constexpr int Addresses = 200, Rate = 200;
    std::vector<std::unique_ptr<UdpSocket>> sockets;
    for (int k = 1; k <= Addresses; ++k)
        sockets.push_back(std::make_unique<UdpSocket>("127.0.32." + std::to_string(k),
                                                      sockets.empty() ? 0 : sockets.front()->LocalPort()));
    std::vector<SocketHandle> handles;
    handles.reserve(sockets.size());
    for (const auto& socket : sockets) handles.push_back(socket->Handle());
    struct Case {
        std::vector<std::string> options;
        std::size_t asks;
    };
    for (const Case& c : {Case{{}, 2}, Case{{"--tries", "1"}, 1}, Case{{"--tries", "2"}, 2}}) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        std::vector<std::chrono::microseconds> arrivals;
        std::vector<std::vector<std::chrono::microseconds>> requests(Addresses);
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
                        requests[k].push_back(arrivals.back());
                    }
                }
            }
        });
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--rate", std::to_string(Rate), "--port", std::to_string(sockets.front()->LocalPort()),
                                 "scan", "127.0.32.1-" + std::to_string(Addresses)});
        const RunResult r = RunProgram("bootload", args);
        stop = true;
        recorder.join();
        EXPECT_EQ(r.Exit, 1) << r.Err;
        EXPECT_EQ(r.Out, "0 of 200 addresses answered\n");
        for (std::size_t k = 0; k < requests.size(); ++k) {
            ASSERT_EQ(requests[k].size(), c.asks) << "127.0.32." << k + 1;
            // The ask again a second after the first (the wait's half), within the wait.
            if (c.asks == 2) {
                EXPECT_TRUE(requests[k][1] - requests[k][0] >= std::chrono::milliseconds(990) &&
                            requests[k][1] - requests[k][0] < std::chrono::milliseconds(2000))
                    << "127.0.32." << k + 1 << ": " << (requests[k][1] - requests[k][0]).count() << " us";
            }
        }
        std::sort(arrivals.begin(), arrivals.end());
        const std::size_t share = Rate / 10;
        for (std::size_t k = 0; k < arrivals.size(); ++k) {
            std::size_t inWindow = 0;
            for (std::size_t j = k; j < arrivals.size() && arrivals[j] - arrivals[k] < std::chrono::milliseconds(100);
                 ++j)
                ++inWindow;
            EXPECT_LE(inWindow, 2 * share) << "request " << k;
        }
    }
}

// With 1 % of the requests and 1 % of the answers lost, a scan of 1,000
// controllers on a /22 finds at least 998 of them, whatever the seed of the
// losses: an address that has not answered is asked again. One ask (--tries
// 1) finds about 980. Each controller draws its losses from a stream of its
// own (the seed, its number and the fault), so the seeds below lose
// unrelated controllers.
TEST_F(ScanTest, UnderLossAskingTwiceFindsTheControllersThatOneAskMisses) {
    struct Case {
        const char* seed;
        std::vector<std::string> options;
        std::size_t least, most;  // controllers found
    };
    const std::vector<Case> cases{
        {"1", {}, 998, 1000},
        {"1001", {}, 998, 1000},
        {"2001", {"--fast"}, 998, 1000},
        {"3001", {"--tries", "1"}, 900, 997},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("seed " + std::string(c.seed) + " " + ::testing::PrintToString(c.options));
        SimProcess sim({"--bind", "127.0.56.1", "--controllers", "1000", "--drop", "0.01", "--drop-answer", "0.01",
                        "--seed", c.seed},
                       30000);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--json", "scan", "127.0.56.0/22"});
        const RunResult r = RunProgram("bootload", args);
        EXPECT_EQ(r.Exit, 0) << r.Err;
        const auto events = Lines(r.Out);
        ASSERT_FALSE(events.empty());
        const json summary = json::parse(events.back());
        EXPECT_EQ(summary["scanned"], 1024);
        EXPECT_EQ(summary["not_asked"], 0);
        const std::size_t found = summary["found"].size();
        EXPECT_TRUE(found >= c.least && found <= c.most) << found << " found";
        EXPECT_EQ(sim.Stop(), 0);
    }
}

// An empty datagram is no answer and does not end the scan's read: under a
// flood of them at the scanner's port (10,000 a second), every controller of
// a fleet is still heard.
TEST_F(ScanTest, AFloodOfEmptyDatagramsAtTheScannersPortLosesNoController) {
    SimProcess sim({"--bind", "127.0.60.1", "--controllers", "200"}, 30000);
    for (bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast" : "looking every 2 ms");
        std::uint16_t port = 0;
        {
            const UdpSocket free("127.0.61.1", 0);
            port = free.LocalPort();
        }
        std::atomic<bool> stop{false};
        std::atomic<std::size_t> flooded{0};
        std::thread flood([&] {
            UdpSocket from("127.0.61.2", 0);
            in_addr to{};
            inet_pton(AF_INET, "127.0.61.1", &to);
            while (!stop) {
                for (int k = 0; k < 10; ++k) {
                    from.SendTo(to, port, nullptr, 0);
                    ++flooded;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        std::vector<std::string> args{"--bind", "127.0.61.1", "--local-port", std::to_string(port)};
        if (fast) args.emplace_back("--fast");
        args.insert(args.end(), {"scan", "127.0.60.0/24"});
        const RunResult r = RunProgram("bootload", args);
        stop = true;
        flood.join();
        EXPECT_EQ(r.Exit, 0) << r.Err;
        EXPECT_EQ(Lines(r.Out).back(), "200 of 256 addresses answered");
        EXPECT_GT(flooded, 1000u);
    }
    EXPECT_EQ(sim.Stop(), 0);
}

// Ctrl+C or SIGTERM in the middle of a scan: no request after it, the summary
// of what answered so far (said to be interrupted, with how many addresses
// were asked), the hosts file left as it was, exit 130.
TEST_F(ScanTest, AnInterruptedScanListsWhatAnsweredAndLeavesTheHostsFile) {
#ifdef _WIN32
    GTEST_SKIP() << "a test cannot send a console control event to a process without a console";
#else
    SimProcess sim({"--bind", "127.0.62.1", "--controllers", "4"});
    const std::string hostsFile = Path("found.txt");
    for (const bool asJson : {false, true}) {
        const StopRequest how = asJson ? StopRequest::Terminate : StopRequest::Interrupt;
        SCOPED_TRACE(asJson ? "SIGTERM, JSON" : "SIGINT, table");
        std::ofstream(hostsFile, std::ios::binary) << "127.0.31.7\n";
        ChildOutput output;
        output.PipeOut = true;
        output.ErrFile = Path("err.txt");
        output.CLocale = true;
        std::vector<std::string> argv{BinPath("bootload"), "--rate", "20"};
        if (asJson) argv.emplace_back("--json");
        argv.insert(argv.end(), {"scan", "127.0.62.1-100", "--hosts-out", hostsFile});
        ChildProcess run(argv, output);
        std::vector<std::string> out;
        if (asJson) {  // stopped once the first controller was found
            const std::string first = run.ReadLine(10000);
            ASSERT_TRUE(first.find("\"found\"") != std::string::npos) << first;
            out.push_back(first);
        } else {  // stopped after a second: about 20 of the 100 asked
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        ASSERT_TRUE(run.RequestStop(how));
        for (std::string line; !(line = run.ReadLine(10000)).empty();) out.push_back(line);
        EXPECT_EQ(run.Wait(), 130);
        const std::string err = ReadFileText(Path("err.txt"));
        EXPECT_NE(err.find("bootload: interrupted; "), std::string::npos) << err;
        EXPECT_NE(err.find("bootload: " + hostsFile + ": the scan was interrupted; the file is left as it was\n"),
                  std::string::npos)
            << err;
        EXPECT_EQ(ReadFileText(hostsFile), "127.0.31.7\n");
        ASSERT_FALSE(out.empty());
        if (asJson) {
            const json summary = json::parse(out.back());
            EXPECT_EQ(summary["event"], "summary");
            EXPECT_EQ(summary["interrupted"], true);
            EXPECT_EQ(summary["scanned"], 100);
            EXPECT_GE(summary["found"].size(), 1u);
            EXPECT_EQ(summary["found"].size() + 1, out.size());  // one found event for each
            EXPECT_LT(summary["asked"].get<int>(), 100);
        } else {
            const std::string& count = out.back();
            EXPECT_EQ(count.rfind("4 of 100 addresses answered, interrupted after ", 0), 0u) << count;
            EXPECT_TRUE(count.ends_with(" were asked")) << count;
            EXPECT_EQ(Words(out.front()), (std::vector<std::string>{"address", "version", "ms"}));
            EXPECT_EQ(out.size(), 4u + 2u);
        }
    }
    EXPECT_EQ(sim.Stop(), 0);
#endif
}

// An empty list would lose an earlier scan's hosts: the file is left as it was.
TEST_F(ScanTest, NobodyAnsweringIsExitOneAndLeavesTheHostsFileAsItWas) {
    const std::string hostsFile = Path("found.txt");
    std::ofstream(hostsFile, std::ios::binary) << "127.0.31.7\n127.0.31.8\n";
    const RunResult text = RunProgram("bootload", {"scan", "127.0.31.1-3", "--hosts-out", hostsFile});
    EXPECT_EQ(text.Exit, 1);
    EXPECT_EQ(text.Out, "0 of 3 addresses answered\n");
    EXPECT_EQ(text.Err, "bootload: " + hostsFile + ": no controller answered; the file is left as it was\n");
    EXPECT_EQ(ReadFileText(hostsFile), "127.0.31.7\n127.0.31.8\n");
    const RunResult js = RunProgram("bootload", {"--json", "--fast", "scan", "127.0.31.9"});
    EXPECT_EQ(js.Exit, 1);
    EXPECT_EQ(json::parse(js.Out), json::parse(R"({"event":"summary","scanned":1,"found":[],"not_asked":0})"));
}

// The system refuses a request to the broadcast address for good (no
// SO_BROADCAST): the summary counts it as not asked, and says why once.
TEST_F(ScanTest, AnAddressThatCouldNotBeAskedIsCountedInTheSummary) {
    const RunResult text = RunProgram("bootload", {"scan", "127.255.255.255"});
    EXPECT_EQ(text.Exit, 1);
    EXPECT_EQ(text.Out, "0 of 1 addresses answered, 1 could not be asked\n");
    EXPECT_EQ(text.Err.rfind("bootload: 127.255.255.255: Socket Error # ", 0), 0u) << text.Err;
    const RunResult js = RunProgram("bootload", {"--json", "scan", "127.255.255.255"});
    EXPECT_EQ(js.Exit, 1);
    EXPECT_EQ(json::parse(js.Out), json::parse(R"({"event":"summary","scanned":1,"found":[],"not_asked":1})"));
}

TEST_F(ScanTest, ABindThatFailsIsExitThree) {
    SimProcess sim({"--bind", "127.0.31.20"});
    const RunResult r =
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
    const RunResult r = RunProgram("bootload", c.Args);
    EXPECT_EQ(r.Exit, 2);
    EXPECT_EQ(r.Out, "");
    // {rate}, {tries}: what the parser says of a --rate or --tries out of
    // bounds, followed by the list of verbs that every usage error of the
    // parser gives.
    std::string err = c.Err;
    for (const auto& [word, bounds] : {std::pair<std::string, std::string>{"{rate}", "1 to 10000"},
                                       std::pair<std::string, std::string>{"{tries}", "1 to 4"}}) {
        const auto at = err.find(word);
        if (at == std::string::npos) continue;
        err.replace(at, word.size(), "is not a whole number from " + bounds);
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
        UsageCase{"TriesZero", {"--tries", "0", "scan", "127.0.31.1"}, "--tries: 0 {tries}"},
        UsageCase{"TriesTooMany", {"--tries", "5", "scan", "127.0.31.1"}, "--tries: 5 {tries}"},
        UsageCase{
            "TriesForAnotherVerb", {"--ip", "127.0.31.1", "--tries", "1", "version"}, "--tries applies to scan only"},
        UsageCase{"HostsOutUnwritable",
                  {"scan", "127.0.31.1", "--hosts-out", "/nonexistent-folder/found.txt"},
                  "/nonexistent-folder/found.txt: the folder /nonexistent-folder does not exist"}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace bootload::testing
