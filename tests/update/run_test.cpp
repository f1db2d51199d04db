// The run as both front ends call it, against bootload-sim as its own
// process: the policy for an entry that cannot be used, what the sink hears
// and in which order, a local socket that cannot be bound, and a stop before
// anything began.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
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

}  // namespace
}  // namespace bootload::update
