// The command line against many controllers at once: the summary, JSON Lines,
// the log file, retries and the errors of a hosts file, with the simulated
// controllers running as their own processes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>

#include "tests/support/FlashCheck.h"
#include "tests/support/FleetFixture.h"
#include "tests/support/RunProgram.h"
#include "tools/process/SimProcess.h"
#include "tools/process/TestHost.h"

namespace bootload::testing {
namespace {

using nlohmann::json;

const std::string kSamples = std::string(BOOTLOAD_SOURCE_DIR) + "/firmware/samples/";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class FleetTest : public FleetFixture {
protected:
    // A fleet of n simulated controllers on base+1 .. base+n, all on port
    // 6234, in one simulator process that dumps their flashes on exit.
    std::vector<std::string> StartControllers(const std::string& base, int n,
                                              const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args{"--bind",        base + "1",        "--port",       "6234",
                                      "--controllers", std::to_string(n), "--flash-dump", Path("flash.bin")};
        args.insert(args.end(), extra.begin(), extra.end());
        sims.push_back(std::make_unique<SimProcess>(args));
        std::vector<std::string> addresses;
        for (int i = 1; i <= n; ++i) addresses.push_back(base + std::to_string(i));
        fleetSize = n;
        return addresses;
    }
    std::string Dump(const std::string& address) const {
        return fleetSize > 1 ? Path("flash.bin." + address) : Path("flash.bin");
    }
    void StopControllers() {
        for (auto& s : sims) EXPECT_EQ(s->Stop(), 0);
    }

    std::vector<std::unique_ptr<SimProcess>> sims;
    int fleetSize = 0;
};

// ISO 8601 local time with milliseconds and the offset: 2026-12-15T10:41:07.123+01:00.
bool IsIsoTime(const std::string& text) {
    constexpr std::string_view form = "dddd-dd-ddTdd:dd:dd.ddd+dd:dd";
    if (text.size() != form.size()) return false;
    for (std::size_t i = 0; i < form.size(); ++i) {
        const char c = text[i];
        const bool ok = form[i] == 'd'   ? (c >= '0' && c <= '9')
                        : form[i] == '+' ? (c == '+' || c == '-')
                                         : c == form[i];
        if (!ok) return false;
    }
    return true;
}

// Each JSON line parses; every event has its fields, the last is the summary.
std::vector<json> ParseJsonLines(const std::string& out) {
    std::vector<json> events;
    for (const std::string& line : Lines(out)) {
        SCOPED_TRACE(line);
        json j;
        EXPECT_NO_THROW(j = json::parse(line));
        if (!j.is_object()) continue;
        events.push_back(j);
        const std::string kind = j.value("event", "");
        if (kind == "summary") continue;
        EXPECT_TRUE(kind == "step" || kind == "progress" || kind == "retry") << kind;
        EXPECT_TRUE(j.contains("controller"));
        EXPECT_TRUE(j["time"].is_string() && IsIsoTime(j["time"].get<std::string>()));
        if (kind == "step") {
            static const std::vector<std::string> steps{"load", "version", "erase", "write", "verify", "run"};
            EXPECT_NE(std::find(steps.begin(), steps.end(), j["step"].get<std::string>()), steps.end());
            EXPECT_TRUE(j["ok"].is_boolean());
            EXPECT_TRUE(j["text"].is_string());
            EXPECT_EQ(j.contains("reason"), !j["ok"].get<bool>());
        }
    }
    EXPECT_FALSE(events.empty());
    if (!events.empty()) {
        EXPECT_EQ(events.back().value("event", ""), "summary");
    }
    return events;
}

// --- a fleet with two faulty controllers ------------------------------------

TEST_F(FleetTest, TwoFaultyOfThirtyTwoAreNamedWithTheirReasonsAndTheOthersHoldTheImage) {
    const std::string file = kSamples + "blink.hex";
    const auto image = ImageOf(file).Image;
    // .7 never answers; .20 answers every verify with a wrong CRC.
    const auto hosts = StartControllers("127.0.2.", 32, {"--silent", "127.0.2.7", "--bad-verify", "127.0.2.20"});
    std::string hostsText = "# the line's controllers\n\n";
    for (const auto& h : hosts) hostsText += h + "\n";
    const std::string hostsFile = Write("hosts.txt", hostsText);

    const RunResult text = RunProgram("bootload", {"--hosts", hostsFile, "update", file});
    const RunResult js = RunProgram("bootload", {"--hosts", hostsFile, "--json", "update", file});
    StopControllers();

    EXPECT_EQ(text.Exit, 1) << text.Err;
    EXPECT_EQ(js.Exit, 1) << js.Err;
    // Every log line begins with its controller's address; the table follows.
    const auto lines = Lines(text.Out);
    std::size_t tableAt = 0;
    while (tableAt < lines.size() && lines[tableAt].rfind("address ", 0) != 0) ++tableAt;
    ASSERT_LT(tableAt, lines.size()) << text.Out;
    for (std::size_t i = 0; i < tableAt; ++i) {
        EXPECT_NE(std::find(hosts.begin(), hosts.end(), lines[i].substr(0, lines[i].find(' '))), hosts.end())
            << lines[i];
    }
    std::vector<std::string> failedRows;
    for (std::size_t i = tableAt + 1; i < lines.size(); ++i) {
        if (Contains(lines[i], " FAILED ")) failedRows.push_back(lines[i]);
    }
    ASSERT_EQ(failedRows.size(), 2u) << text.Out;
    EXPECT_TRUE(failedRows[0].rfind("127.0.2.7 ", 0) == 0 && Contains(failedRows[0], " version ") &&
                Contains(failedRows[0], "no answer from 127.0.2.7:6234"))
        << failedRows[0];
    EXPECT_TRUE(failedRows[1].rfind("127.0.2.20 ", 0) == 0 && Contains(failedRows[1], " verify ") &&
                Contains(failedRows[1], "CRC"))
        << failedRows[1];
    EXPECT_EQ(lines.back(), "30 of 32 controllers succeeded, 2 failed");
    // The reason follows the window's line on standard error.
    EXPECT_TRUE(Contains(text.Err, "bootload: 127.0.2.7: no answer from 127.0.2.7:6234")) << text.Err;

    const auto events = ParseJsonLines(js.Out);
    ASSERT_FALSE(events.empty());
    const json& controllers = events.back()["controllers"];
    ASSERT_EQ(controllers.size(), hosts.size());
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        const json& c = controllers[i];
        SCOPED_TRACE(c.dump());
        EXPECT_EQ(c["address"], hosts[i]);
        EXPECT_TRUE(c["seconds"].is_number());
        const bool faulty = i + 1 == 7 || i + 1 == 20;
        EXPECT_EQ(c["ok"], !faulty);
        if (!faulty) {
            EXPECT_TRUE(c["step"].is_null() && c["reason"].is_null());
            EXPECT_EQ(FlashDifference(Dump(hosts[i]), image), "");
        }
    }
    EXPECT_EQ(controllers[6]["step"], "version");
    EXPECT_TRUE(Contains(controllers[6]["reason"].get<std::string>(), "no answer from 127.0.2.7:6234"));
    EXPECT_EQ(controllers[19]["step"], "verify");
    EXPECT_TRUE(Contains(controllers[19]["reason"].get<std::string>(), "CRC"));
}

// --- retries ----------------------------------------------------------------

TEST_F(FleetTest, RetriesStartAgainFromTheVersionStepUntilTheUpdateSucceeds) {
    const std::string file = kSamples + "blink.hex";
    // A tenth of the requests are lost; with this seed the first attempt fails.
    const auto hosts = StartControllers("127.0.3.", 1, {"--drop", "0.1", "--seed", "1"});
    const RunResult r =
        RunProgram("bootload", {"--local-port", "0", "--ip", hosts[0], "--json", "--retries", "3", "update", file});
    StopControllers();
    EXPECT_EQ(r.Exit, 0) << r.Out << r.Err;
    const auto events = ParseJsonLines(r.Out);
    int retries = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i]["event"] != "retry") continue;
        ++retries;
        EXPECT_EQ(events[i]["attempts"], 4);
        EXPECT_EQ(events[i]["attempt"], retries + 1);
        // The failed step comes before it, the version step right after it.
        ASSERT_GT(i, 0u);
        EXPECT_EQ(events[i - 1]["ok"], false);
        ASSERT_LT(i + 1, events.size());
        EXPECT_EQ(events[i + 1]["step"], "version");
    }
    EXPECT_GE(retries, 1) << "the faults never made an attempt fail: the test shows nothing";
    EXPECT_EQ(FlashDifference(Dump(hosts[0]), ImageOf(file).Image), "");
}

TEST_F(FleetTest, UnderLossDuplicatesLateAndCorruptAnswersRetriesGetThroughAndNothingSucceedsFalsely) {
    // The small version of bench/fleet/retries_stat.py.
    const std::string file = kSamples + "blink.hex";
    const auto image = ImageOf(file).Image;
    const auto hosts = StartControllers("127.0.11.", 8,
                                        {"--drop", "0.03", "--dup", "0.05", "--delay", "0.08", "--delay-ms", "2600",
                                         "--corrupt", "0.03", "--seed", "101"});
    std::vector<std::string> args;
    for (const auto& h : hosts) args.insert(args.end(), {"--ip", h});
    args.insert(args.end(), {"--json", "--retries", "3", "update", file});
    const RunResult r = RunProgram("bootload", args);
    StopControllers();
    const auto events = ParseJsonLines(r.Out);
    ASSERT_FALSE(events.empty());
    int ok = 0;
    for (const json& c : events.back()["controllers"]) {
        if (!c["ok"].get<bool>()) continue;
        ++ok;
        EXPECT_EQ(FlashDifference(Dump(c["address"]), image), "") << c.dump() << ": reported success, flash differs";
    }
    EXPECT_EQ(r.Exit, ok == 8 ? 0 : 1);
    EXPECT_GE(ok, 7) << r.Out;
}

// --- JSON and the log file ----------------------------------------------------

TEST_F(FleetTest, JsonAndLogFileOfOneControllerAndOfTwo) {
    const std::string file = kSamples + "blink.hex";
    const auto hosts = StartControllers("127.0.4.", 1);
    const std::string log = Path("run.log");
    // One controller: the JSON names it; the log file has today's lines.
    RunResult r =
        RunProgram("bootload", {"--local-port", "0", "--ip", hosts[0], "--json", "--log", log, "update", file});
    EXPECT_EQ(r.Exit, 0) << r.Err;
    auto events = ParseJsonLines(r.Out);
    std::vector<std::string> steps;
    for (const json& e : events) {
        if (e["event"] == "step") steps.push_back(e["step"]);
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"load", "version", "erase", "write", "verify", "run"}));
    EXPECT_EQ(events.back()["controllers"][0]["address"], hosts[0]);
    EXPECT_EQ(events.back()["controllers"][0]["ok"], true);
    // The run in the log file: its header, today's lines, the summary.
    const auto first = LogTexts(ReadFileText(log));
    ASSERT_EQ(first.size(), 1u + 7u + 3u);
    EXPECT_EQ(first[0].rfind("bootload ", 0), 0u) << first[0];
    EXPECT_TRUE(Contains(first[0], "update " + file + "; file " + file + ": ")) << first[0];
    EXPECT_TRUE(Contains(first[0], " lines, range 0x9D")) << first[0];
    EXPECT_EQ(first[1], "打开地址 open IP:" + hosts[0]);
    EXPECT_EQ(first[7], "运行固件 Run-成功 Successful");
    EXPECT_EQ(Lines(ReadFileText(log))[8].rfind("address", 0), 0u);
    EXPECT_EQ(Lines(ReadFileText(log))[10], "1 of 1 controllers succeeded, 0 failed");

    // Two controllers, one of them silent: after a blank line, the next run's
    // header and lines that begin with the address, the failed step's reason
    // among them, and its summary.
    r = RunProgram("bootload", {"--ip", hosts[0], "--ip", "127.0.4.250", "--log", log, "version"});
    EXPECT_EQ(r.Exit, 1);
    const auto all = Lines(ReadFileText(log));
    ASSERT_EQ(all.size(), 11u + 2u + 5u + 4u);
    EXPECT_EQ(all[11], "");
    EXPECT_TRUE(Contains(all[12], " --log " + log + " version")) << all[12];
    int silentLines = 0;
    for (std::size_t i = 13; i < 18; ++i) {
        const std::string who = all[i].substr(0, all[i].find(' '));
        EXPECT_TRUE(who == hosts[0] || who == "127.0.4.250") << all[i];
        if (who == "127.0.4.250") ++silentLines;
    }
    EXPECT_EQ(silentLines, 3);  // open, the failed version, its reason
    EXPECT_EQ(all.back(), "1 of 2 controllers succeeded, 1 failed");
    EXPECT_TRUE(Contains(ReadFileText(log), "no answer from 127.0.4.250:6234"));
    StopControllers();
}

// Ctrl+C in the middle of a fleet's write: no new request, the exchanges
// under way end, each controller in flight says where it was stopped, the
// summary, the log file and the list of what to run again are written, exit 130.
TEST_F(FleetTest, AnInterruptedWriteEndsWithTheSummaryAndTheListToRunAgain) {
    const std::string file = kSamples + "app.hex";
    const auto hosts = StartControllers("127.0.12.", 4);
    const std::string list = Write("hosts.txt", hosts[0] + "\n" + hosts[1] + "\n" + hosts[2] + "\n" + hosts[3] + "\n");
    const std::string log = Path("run.log");
    const std::string failed = Path("again.txt");
    ChildOutput output;
    output.PipeOut = true;
    output.ErrFile = Path("err.txt");
    output.CLocale = true;
    ChildProcess run(
        {BinPath("bootload"), "--hosts", list, "--parallel", "2", "--log", log, "--failed", failed, "update", file},
        output);
    std::vector<std::string> out;
    int writing = 0;  // controllers whose erase succeeded: their write is under way
    for (std::string line; writing < 2 && !(line = run.ReadLine(30000)).empty();) {
        out.push_back(line);
        if (Contains(line, "擦除 Erase-成功 Successful")) ++writing;
    }
    ASSERT_EQ(writing, 2) << "the write never began";
    ASSERT_TRUE(run.RequestStop(StopRequest::Interrupt));
    for (std::string line; !(line = run.ReadLine(30000)).empty();) out.push_back(line);
    EXPECT_EQ(run.Wait(), 130);

    // The two in flight say so, the two never begun are listed as interrupted too.
    std::vector<std::string> said;
    for (const std::string& line : out)  // log lines, not the table's rows (which have columns)
        if (Contains(line, " interrupted during ") && !Contains(line, "  ")) said.push_back(line);
    ASSERT_EQ(said.size(), 2u) << ::testing::PrintToString(out);
    for (const std::string& line : said) {
        const std::string who = line.substr(0, line.find(' '));
        EXPECT_TRUE(who == hosts[0] || who == hosts[1]) << line;
        EXPECT_TRUE(line.ends_with(" interrupted during write")) << line;
    }
    ASSERT_GE(out.size(), 6u);
    EXPECT_EQ(out.back(), "0 of 4 controllers succeeded, 0 failed, 4 interrupted");
    for (std::size_t k = out.size() - 5; k + 1 < out.size(); ++k) {
        EXPECT_TRUE(Contains(out[k], "interrupted")) << out[k];
    }
    EXPECT_TRUE(Contains(out[out.size() - 5], "interrupted during write")) << out[out.size() - 5];
    EXPECT_TRUE(Contains(ReadFileText(Path("err.txt")), "bootload: interrupted\n"));

    const std::string logText = ReadFileText(log);
    EXPECT_TRUE(Contains(logText, " interrupted during write\n")) << logText;
    EXPECT_TRUE(Contains(logText, "0 of 4 controllers succeeded, 0 failed, 4 interrupted\n")) << logText;
    EXPECT_EQ(ReadFileText(failed), ReadFileText(list));

    // The list runs again as a hosts file: every controller gets the whole file.
    const RunResult again = RunProgram("bootload", {"--hosts", failed, "update", file});
    EXPECT_EQ(again.Exit, 0) << again.Err;
    StopControllers();
    const auto image = ImageOf(file).Image;
    for (const std::string& host : hosts) EXPECT_EQ(FlashDifference(Dump(host), image), "") << host;
}

// A second Ctrl+C does not wait for the exchanges under way: the process ends
// at once, without its summary.
TEST_F(FleetTest, ASecondInterruptEndsTheProcessAtOnce) {
    ChildOutput output;
    output.PipeOut = true;
    output.ErrFile = Path("err.txt");
    output.CLocale = true;
    ChildProcess run({BinPath("bootload"), "--ip", "127.0.12.250", "--ip", "127.0.12.251", "version"}, output);
    int opened = 0;  // both version requests are out once both controllers are opened
    for (std::string line; opened < 2 && !(line = run.ReadLine(30000)).empty();)
        if (Contains(line, "open IP:")) ++opened;
    ASSERT_EQ(opened, 2);
    // The second request only once the first has been taken (its notice
    // written): two interrupts pending at once are one signal, and under a
    // sanitizer a signal may be held back; one not taken within a second is
    // asked again, as an operator would.
    const auto taken = [&] { return Contains(ReadFileText(Path("err.txt")), "ending the exchanges under way"); };
    for (int asked = 0; asked < 5 && !taken(); ++asked) {
        ASSERT_TRUE(run.RequestStop(StopRequest::Interrupt));
        for (int waited = 0; waited < 1000 && !taken(); waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(run.RequestStop(StopRequest::Interrupt));
    std::string rest;
    for (std::string line; !(line = run.ReadLine(30000)).empty();) rest += line + "\n";
    EXPECT_EQ(run.Wait(), 130);
    EXPECT_FALSE(Contains(rest, "controllers succeeded")) << rest;
    EXPECT_TRUE(Contains(ReadFileText(Path("err.txt")), "bootload: interrupted; ending the exchanges under way"));
}

TEST(FleetJson, InfoGivesAStepAndASummary) {
    const RunResult r = RunProgram("bootload", {"--json", "info", kSamples + "app.hex"});
    EXPECT_EQ(r.Exit, 0) << r.Err;
    const auto events = ParseJsonLines(r.Out);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["step"], "load");
    EXPECT_TRUE(events[0]["controller"].is_null());
    EXPECT_TRUE(events[1]["controllers"].empty());
    EXPECT_TRUE(events[1]["info"]["crc2"].is_number());
}

// --- usage errors ---------------------------------------------------------------

struct UsageCase {
    const char* Name;
    const char* HostsText;  // nullptr: no hosts file given; "" with Missing: a file that does not exist
    std::vector<std::string> Args;
    const char* ErrHas;
};
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.Name; }

class FleetUsage : public FleetTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(FleetUsage, IsExitTwoBeforeAnythingIsSent) {
    const UsageCase& c = GetParam();
    std::vector<std::string> args;
    if (c.HostsText)
        args = {"--hosts", std::string(c.Name) == "MissingFile" ? Path("none.txt") : Write("hosts.txt", c.HostsText)};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const RunResult r = RunProgram("bootload", args);
    EXPECT_EQ(r.Exit, 2);
    EXPECT_EQ(r.Out, "");
    EXPECT_TRUE(Contains(r.Err, c.ErrHas)) << r.Err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FleetUsage,
    ::testing::Values(
        UsageCase{"BadAddress",
                  "127.0.5.1\n# two\n\n127.0.5.300\n",
                  {"version"},
                  "hosts.txt: line 4: \"127.0.5.300\" is not an IPv4 address or a host name"},
        UsageCase{"NotAName", "127.0.5.1\nbad_name!\n", {"version"}, "hosts.txt: line 2:"},
        UsageCase{"TooFewNumbers", "127.0.5\n", {"version"}, "hosts.txt: line 1:"},
        UsageCase{"Repeated",
                  "127.0.5.1\n127.0.5.2  # rack B\n127.0.5.01\n",
                  {"version"},
                  "hosts.txt: line 3: 127.0.5.01 repeats line 1"},
        UsageCase{"RepeatsAnIp",
                  "127.0.5.2\n",
                  {"--ip", "127.0.5.2", "version"},
                  "hosts.txt: line 1: 127.0.5.2 repeats --ip 127.0.5.2"},
        UsageCase{"IpTwice", nullptr, {"--ip", "127.0.5.2", "--ip", "127.0.5.2", "version"}, "--ip 127.0.5.2"},
        UsageCase{"MissingFile", "", {"version"}, "none.txt: cannot be read"},
        UsageCase{"OnlyComments", "# nobody yet\n\n", {"version"}, "hosts.txt: no controller address in the file"},
        UsageCase{"LocalPortWithTwo",
                  nullptr,
                  {"--ip", "127.0.5.1", "--ip", "127.0.5.2", "--local-port", "6300", "version"},
                  "--local-port 6300 cannot serve 2 controllers"},
        UsageCase{"RetriesOutsideUpdate",
                  nullptr,
                  {"--ip", "127.0.5.1", "--retries", "2", "erase"},
                  "--retries applies to update only"}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace bootload::testing
