// The run as both front ends call it, against bootload-sim as its own
// process: the policy for an entry that cannot be used, what the sink hears
// and in which order, a local socket that cannot be bound, and a stop before
// anything began.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/Socket.h"
#include "tools/process/SimProcess.h"
#include "tools/process/TestHost.h"
#include "update/Run.h"
#include "update/RunChecks.h"
#include "update/ScanRun.h"

namespace bootload::update {
namespace {

using testing::SimProcess;
using testing::TestLoopback;
using testing::UnderWine;

// What a run told, in order ("begin", "event", "result", "finish"), and each
// controller's events.
class Heard : public EventSink {
public:
    void OnBegin() override { Add("begin"); }
    void OnEvent(const Event& e) override {
        const std::lock_guard lock(mutex_);
        Order.emplace_back("event");
        Events[e.Controller].push_back(e);
    }
    void OnResult(const ControllerResult& r) override {
        Add("result");
        const std::lock_guard lock(mutex_);
        Results.push_back(r);
    }
    void OnFinish(const std::vector<ControllerResult>& results) override {
        Add("finish");
        Finished = results;
    }

    std::vector<std::string> Order;
    std::map<std::string, std::vector<Event>> Events;
    std::vector<ControllerResult> Results;   // as each ended
    std::vector<ControllerResult> Finished;  // in the targets' order

private:
    void Add(const char* what) {
        const std::lock_guard lock(mutex_);
        Order.emplace_back(what);
    }
    std::mutex mutex_;
};

constexpr std::array<StepId, 1> VersionOnly{StepId::Version};

RunRequest VersionRequest(const SimProcess& sim, const std::vector<std::string>& hosts) {
    RunRequest request;
    request.Targets = TargetsOf(hosts);
    request.Steps = VersionOnly;
    request.Port = sim.Port();
    request.Client.LocalAddress = TestLoopback("127.0.0.1");
    request.Client.LocalPort = 0;
    request.Parallel = 2;
    return request;
}

const std::string NoSuchName = "no-such-controller.invalid";

TEST(Run, TheCommandLinesPolicyRefusesTheWholeRunBeforeAnythingIsSent) {
    SimProcess sim({"--bind", "127.0.0.170", "--port", "0"});
    RunRequest request = VersionRequest(sim, {sim.Address(), NoSuchName});
    request.Targets[1].Where = "hosts.txt: line 2: " + NoSuchName;
    Heard heard;
    const RunResult run = update::Run(request, heard);
    EXPECT_EQ(run.Refusal.rfind("hosts.txt: line 2: " + NoSuchName + ": the name does not resolve (", 0), 0u)
        << run.Refusal;
    EXPECT_TRUE(run.Controllers.empty());
    EXPECT_TRUE(heard.Order.empty());  // not even begun
}

constexpr const char* OneSenderUnderWine = "Wine sends from 127.0.0.1 whatever loopback address a socket asks for";

TEST(Run, TheWindowsPolicyFailsThatControllerAloneAndTheSinkHearsEverythingInOrder) {
    if (UnderWine()) GTEST_SKIP() << OneSenderUnderWine;
    SimProcess sim({"--bind", "127.0.0.171", "--port", "0", "--controllers", "2", "--bootloader-version", "4.2"});
    const std::string second = TestLoopback("127.0.0.172");
    RunRequest request = VersionRequest(sim, {sim.Address(), NoSuchName, second, "127.000.0.171"});
    request.WhenUnresolved = Unresolved::FailIt;
    Heard heard;
    const RunResult run = update::Run(request, heard);

    EXPECT_TRUE(run.Refusal.empty());
    ASSERT_EQ(run.Controllers.size(), 4u);
    EXPECT_TRUE(run.Controllers[0].Ok) << run.Controllers[0].Reason;
    EXPECT_EQ(run.Controllers[0].Version, "4.2");
    EXPECT_FALSE(run.Controllers[1].Ok);
    EXPECT_EQ(run.Controllers[1].Reason.rfind("the name does not resolve (", 0), 0u) << run.Controllers[1].Reason;
    EXPECT_TRUE(run.Controllers[2].Ok) << run.Controllers[2].Reason;
    EXPECT_EQ(run.Controllers[3].Reason, "the same controller (127.0.0.171) as " + sim.Address());
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(run.Controllers[i].Address, request.Targets[i].Given);

    // Begun once before anything else, a result for every controller, the end last.
    ASSERT_FALSE(heard.Order.empty());
    EXPECT_EQ(heard.Order.front(), "begin");
    EXPECT_EQ(heard.Order.back(), "finish");
    EXPECT_EQ(std::count(heard.Order.begin(), heard.Order.end(), "result"), 4);
    EXPECT_EQ(heard.Finished.size(), 4u);
    // Only the controllers that were asked have events: from their Begin to their End.
    EXPECT_EQ(heard.Events.size(), 2u);
    for (const auto& [controller, events] : heard.Events) {
        SCOPED_TRACE(controller);
        ASSERT_GE(events.size(), 3u);
        EXPECT_EQ(events.front().Kind, Event::Begin);
        EXPECT_EQ(events.back().Kind, Event::End);
        EXPECT_TRUE(events.back().Ok);
        EXPECT_EQ(events[events.size() - 2].Kind, Event::StepEnd);
        EXPECT_EQ(events[events.size() - 2].Version, "4.2");
    }
}

TEST(Run, ALocalSocketThatCannotBeBoundIsAnEventAndTheResultsFailure) {
    SimProcess sim({"--bind", "127.0.0.173", "--port", "0"});
    const UdpSocket holder(TestLoopback("127.0.0.1"), 0);
    RunRequest request = VersionRequest(sim, {sim.Address()});
    request.Client.LocalPort = holder.LocalPort();
    Heard heard;
    const RunResult run = update::Run(request, heard);

    ASSERT_EQ(run.Controllers.size(), 1u);
    const ControllerResult& r = run.Controllers[0];
    EXPECT_TRUE(r.BindFailed);
    EXPECT_EQ(r.FailedStep, StepId::Version);
    const std::string where = request.Client.LocalAddress + ":" + std::to_string(holder.LocalPort()) + ": ";
    EXPECT_EQ(r.Reason.rfind(where, 0), 0u) << r.Reason;
    const std::vector<Event>& events = heard.Events[sim.Address()];
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].Kind, Event::Begin);
    EXPECT_EQ(events[1].Kind, Event::BindError);
    EXPECT_EQ(events[1].Text, r.Reason);
    EXPECT_EQ(events[2].Kind, Event::End);
    EXPECT_FALSE(events[2].Ok);
}

TEST(Run, AStopBeforeTheStartBeginsNoController) {
    // Nothing is sent, so nothing needs to answer at these addresses.
    const std::atomic<bool> stop{true};
    RunRequest request;
    request.Targets = TargetsOf({"127.0.0.174", "127.0.0.175"});
    request.Steps = VersionOnly;
    request.Client.LocalAddress = TestLoopback("127.0.0.1");
    request.Client.LocalPort = 0;
    request.Parallel = 2;
    request.Client.Stop = &stop;
    Heard heard;
    const RunResult run = update::Run(request, heard);
    ASSERT_EQ(run.Controllers.size(), 2u);
    for (const ControllerResult& r : run.Controllers) {
        EXPECT_TRUE(r.Interrupted);
        EXPECT_EQ(r.Reason, "interrupted before it began");
    }
    EXPECT_TRUE(heard.Events.empty());
    EXPECT_EQ(heard.Results.size(), 2u);
}

// A system short of threads: the run goes on with the threads it got, and
// when it got none, every controller fails with why; the sink hears every
// result either way, and nothing ends the process.
TEST(Run, ThreadsThatCannotBeStartedLeaveTheRunToThoseThatCouldOrFailItsControllers) {
    if (UnderWine()) GTEST_SKIP() << OneSenderUnderWine;
    SimProcess sim({"--bind", "127.0.0.176", "--port", "0", "--controllers", "4"});
    std::vector<std::string> hosts;
    hosts.reserve(4);
    for (int k = 0; k < 4; ++k) hosts.push_back(TestLoopback("127.0.0." + std::to_string(176 + k)));
    for (const bool fast : {false, true}) {
        for (const int allowed : {1, 0}) {
            SCOPED_TRACE(std::string(fast ? "fast, " : "paced, ") + std::to_string(allowed) + " thread(s)");
            RunRequest request = VersionRequest(sim, hosts);
            request.Parallel = 4;
            request.Client.Fast = fast;
            std::atomic<int> started{0};
            request.StartThread = [&](std::function<void()> work) {
                if (started++ >= allowed)
                    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
                return std::thread(std::move(work));
            };
            Heard heard;
            const RunResult run = update::Run(request, heard);
            ASSERT_EQ(run.Controllers.size(), 4u);
            EXPECT_EQ(heard.Results.size(), 4u);
            EXPECT_EQ(heard.Order.back(), "finish");
            for (std::size_t i = 0; i < 4; ++i) {
                const ControllerResult& r = run.Controllers[i];
                EXPECT_EQ(r.Address, hosts[i]);
                if (allowed > 0) {
                    EXPECT_TRUE(r.Ok) << r.Reason;
                } else {
                    EXPECT_FALSE(r.Ok);
                    EXPECT_EQ(r.Reason.rfind("could not be run: ", 0), 0u) << r.Reason;
                }
            }
            if (allowed == 0) {
                EXPECT_TRUE(heard.Events.empty());
            }
        }
    }
}

// What a run cannot do as asked is refused with the option's own words before
// anything is sent or begun, by RunRefusal and by Run alike; the same
// options in combinations a run takes are not refused.
TEST(Run, RefusesWhatItCannotDoAsAskedBeforeAnythingIsSent) {
    const std::string address = TestLoopback("127.0.0.181");
    UdpSocket controller(address, 0);  // where every request of these runs would go
    const std::string noFolder = ::testing::TempDir() + "/no-such-folder/failed.txt";
    constexpr std::array<StepId, 1> WriteOnly{StepId::Write};
    struct Case {
        const char* Name;
        std::vector<std::string> Hosts;
        std::function<void(RunRequest&)> Ask;
        std::string Refusal;  // empty: the run goes ahead
    };
    const std::vector<Case> cases{
        {"LocalPortForTwo",
         {address, "127.0.0.182"},
         [](RunRequest& r) {
             r.LocalPortAsked = true;
             r.Client.LocalPort = 6300;
         },
         "--local-port 6300 cannot serve 2 controllers: each needs its own local port (leave --local-port out, or "
         "pass 0)"},
        {"LocalPortZeroForTwo",
         {address, "127.0.0.182"},
         [](RunRequest& r) {
             r.LocalPortAsked = true;
             r.Client.LocalPort = 0;
         },
         ""},
        {"LocalPortNotAskedForTwo", {address, "127.0.0.182"}, [](RunRequest& r) { r.Client.LocalPort = 6234; }, ""},
        {"LocalPortForOne",
         {address},
         [](RunRequest& r) {
             r.LocalPortAsked = true;
             r.Client.LocalPort = 6300;
         },
         ""},
        {"NoParallel",
         {address},
         [](RunRequest& r) { r.Parallel = 0; },
         "--parallel: 0 is not a whole number from 1 to 1024"},
        {"ParallelBeyondTheMost",
         {address},
         [](RunRequest& r) { r.Parallel = MaxParallel + 1; },
         "--parallel: 1025 is not a whole number from 1 to 1024"},
        {"ParallelTheMost", {address}, [](RunRequest& r) { r.Parallel = MaxParallel; }, ""},
        {"RetriesOfAVersion", {address}, [](RunRequest& r) { r.Retries = 1; }, "--retries applies to update only"},
        {"RetriesBeyondTheMost",
         {address},
         [](RunRequest& r) {
             r.Steps = UpdateSteps;
             r.Retries = MaxRetries + 1;
         },
         "--retries: 101 is not a whole number from 0 to 100"},
        {"RetriesOfAnUpdate",
         {address},
         [](RunRequest& r) {
             r.Steps = UpdateSteps;
             r.Retries = 2;
         },
         ""},
        {"SkipCurrentOfAWrite",
         {address},
         [&](RunRequest& r) {
             r.Steps = WriteOnly;
             r.SkipCurrent = true;
         },
         "--skip-current applies to update only"},
        {"NoEndRecordOfAVersion",
         {address},
         [](RunRequest& r) { r.AllowNoEndRecord = true; },
         "--allow-no-eof applies to the verbs that take FILE (write, verify, update)"},
        {"NoEndRecordOfAWrite",
         {address},
         [&](RunRequest& r) {
             r.Steps = WriteOnly;
             r.AllowNoEndRecord = true;
         },
         ""},
        {"OutputFileInNoFolder",
         {address},
         [&](RunRequest& r) {
             r.OutputFiles = {::testing::TempDir() + "/ok.txt", noFolder};
         },
         noFolder + ": "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        RunRequest request;
        request.Targets = TargetsOf(c.Hosts);
        request.Steps = VersionOnly;
        request.Port = controller.LocalPort();
        request.Client.LocalAddress = TestLoopback("127.0.0.1");
        request.Client.LocalPort = 0;
        c.Ask(request);
        const std::string refusal = RunRefusal(request);
        if (c.Refusal.empty()) {
            EXPECT_EQ(refusal, "");
            continue;
        }
        // An output file's refusal names it and says why in the file layer's words.
        if (c.Refusal.back() == ' ') {
            EXPECT_EQ(refusal.rfind(c.Refusal, 0), 0u) << refusal;
            EXPECT_GT(refusal.size(), c.Refusal.size());
        } else {
            EXPECT_EQ(refusal, c.Refusal);
        }
        Heard heard;
        const RunResult run = update::Run(request, heard);
        EXPECT_EQ(run.Refusal, refusal);
        EXPECT_TRUE(run.Controllers.empty());
        EXPECT_TRUE(heard.Order.empty());  // not even begun
    }
    std::uint8_t buf[64];
    sockaddr_in from{};
    EXPECT_LT(controller.TakeReady(buf, sizeof buf, from), 0) << "a refused run sent a request";
}

// A scan reads its ranges itself: what it cannot ask is refused in the range
// reader's or the file layer's words before a socket is made; one that ran
// words its count as both front ends show it.
TEST(Scan, RefusesWhatItCannotAskAndWordsItsCount) {
    if (UnderWine()) GTEST_SKIP() << OneSenderUnderWine;
    const std::string noFolder = ::testing::TempDir() + "/no-such-folder/found.txt";
    struct Case {
        std::vector<std::string> Ranges;
        std::vector<std::string> OutputFiles;
        std::string Refusal;  // how it begins
    };
    for (const Case& c : {
             Case{{}, {}, "scan needs the addresses to ask: RANGE... or --hosts FILE"},
             Case{{"127.0.0.2", "10.0.0.0/8"}, {}, "range \"10.0.0.0/8\": "},
             Case{{"127.0.0.0/16", "127.1.0.0/31"}, {}, "the ranges hold 65538 addresses; a scan asks at most 65536"},
             Case{{"127.0.0.2"}, {noFolder}, noFolder + ": "},
         }) {
        SCOPED_TRACE(c.Refusal);
        ScanRequest request;
        request.Ranges = c.Ranges;
        request.OutputFiles = c.OutputFiles;
        const std::string refusal = ScanRefusal(request);
        EXPECT_NE(refusal.find(c.Refusal), std::string::npos) << refusal;
        ScanSink sink;
        const ScanResult result = update::Scan(request, sink);
        EXPECT_EQ(result.Refusal, refusal);
        EXPECT_EQ(result.Summary, "");
        EXPECT_TRUE(result.BindError.empty());
    }

    SimProcess sim({"--bind", "127.0.0.184", "--port", "0", "--controllers", "2"});
    ScanRequest request;
    request.Ranges = {"127.0.0.183-185", "127.0.0.184"};  // an address of both counts once
    request.Options.LocalAddress = "127.0.0.1";
    request.Options.Port = sim.Port();
    request.Options.Tries = 1;
    EXPECT_EQ(ScanRefusal(request), "");
    ScanSink sink;
    const ScanResult result = update::Scan(request, sink);
    EXPECT_EQ(result.Refusal, "");
    EXPECT_EQ(result.Summary, "2 of 3 addresses answered");
    EXPECT_EQ(AnsweredText(result.Answers.size(), result.Scanned), result.Summary);

    // The socket that cannot be bound is named with its port.
    UdpSocket taken("127.0.0.1", 0);
    request.Options.LocalPort = taken.LocalPort();
    const ScanResult unbound = update::Scan(request, sink);
    EXPECT_EQ(unbound.BindError.rfind("127.0.0.1:" + std::to_string(taken.LocalPort()) + ": ", 0), 0u)
        << unbound.BindError;
    EXPECT_EQ(unbound.Summary, "");
}

}  // namespace
}  // namespace bootload::update
