// Jobs that share a thread as fibers: the switches in and out of a fiber,
// the queue of pauses that runs them, and a fleet of jobs spread over such
// threads with at most so many at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "platform/Fiber.h"
#include "platform/FiberWorker.h"
#include "update/Fleet.h"
#include "update/Targets.h"

namespace bootload::update {
namespace {

using Steady = std::chrono::steady_clock;

TEST(FiberTest, RunsInTurnsWithTheResumingThreadAndKeepsItsOwnState) {
    std::vector<std::string> order;
    Fiber* self = nullptr;
    Fiber fiber([&] {
        // State on the fiber's own stack outlives the switches.
        std::string mine = "a";
        order.push_back("fiber " + mine);
        self->Suspend();
        mine += "b";
        order.push_back("fiber " + mine);
        self->Suspend();
        mine += "c";
        order.push_back("fiber " + mine);
    });
    self = &fiber;
    const FiberThread thread;
    fiber.Resume();
    order.emplace_back("thread 1");
    EXPECT_FALSE(fiber.Finished());
    fiber.Resume();
    order.emplace_back("thread 2");
    fiber.Resume();
    EXPECT_TRUE(fiber.Finished());
    EXPECT_EQ(order, (std::vector<std::string>{"fiber a", "thread 1", "fiber ab", "thread 2", "fiber abc"}));
    EXPECT_THROW(fiber.Resume(), std::logic_error);
}

TEST(FiberTest, AnExceptionThatLeavesTheBodyIsThrownByTheResumeThatEndedIt) {
    Fiber* self = nullptr;
    Fiber fiber([&] {
        self->Suspend();
        throw std::runtime_error("from the fiber");
    });
    self = &fiber;
    const FiberThread thread;
    EXPECT_NO_THROW(fiber.Resume());
    try {
        fiber.Resume();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "from the fiber");
    }
    EXPECT_TRUE(fiber.Finished());
}

TEST(FiberTest, AFiberThatNeverRanIsFreed) {
    bool ran = false;
    {
        Fiber fiber([&] { ran = true; });
    }
    EXPECT_FALSE(ran);
}

// Jobs that pause as paced clients do, recording when each pause began and
// ended and how many jobs were under way at once.
struct PausingJobs {
    PausingJobs(int count, int pauses) : Count(count), Pauses(pauses) {}
    int Count;
    int Pauses;
    std::atomic<int> Next{0};
    std::atomic<int> Running{0};
    std::atomic<int> MostRunning{0};
    std::mutex Lock;
    std::vector<double> PauseMs;  // as long as each pause of 1 or 2 ms lasted, less what was asked
    std::vector<std::string> Ended;

    FiberWorker::Job Take() {
        const int i = Next++;
        if (i >= Count) return {};
        return [this, i](Platform& platform) { Run(i, platform); };
    }
    void Run(int i, Platform& platform) {
        const int now = ++Running;
        for (int seen = MostRunning; now > seen && !MostRunning.compare_exchange_weak(seen, now);) {
        }
        for (int p = 0; p < Pauses; ++p) {
            const std::uint32_t ms = 1 + static_cast<std::uint32_t>(p % 2);
            const auto t0 = Steady::now();
            platform.Sleep(ms);
            const double took = std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
            const std::lock_guard lock(Lock);
            PauseMs.push_back(took - ms);
        }
        --Running;
        const std::lock_guard lock(Lock);
        Ended.push_back(std::to_string(i));
    }
};

TEST(FiberWorkerTest, RunsEveryJobToItsEndAtMostSoManyAtOnceAndNoPauseEndsEarly) {
    PausingJobs jobs(40, 6);
    FiberWorker::Run([&] { return jobs.Take(); }, 8);
    EXPECT_EQ(jobs.Ended.size(), 40U);
    EXPECT_EQ(std::set<std::string>(jobs.Ended.begin(), jobs.Ended.end()).size(), 40U);
    EXPECT_EQ(jobs.MostRunning, 8);
    ASSERT_EQ(jobs.PauseMs.size(), 40U * 6);
    // A pause is never shorter than asked (the pacing's guarantee to the controller).
    EXPECT_GE(*std::min_element(jobs.PauseMs.begin(), jobs.PauseMs.end()), 0.0);
}

TEST(FiberWorkerTest, AJobThatThrowsLetsTheOthersEndAndIsThrownAfterThem) {
    std::atomic<int> ended{0};
    int next = 0;
    auto take = [&]() -> FiberWorker::Job {
        const int i = next++;
        if (i >= 5) return {};
        return [&, i](Platform& platform) {
            platform.Sleep(1);
            if (i == 1) throw std::runtime_error("job 1");
            platform.Sleep(2);
            ++ended;
        };
    };
    EXPECT_THROW(FiberWorker::Run(take, 5), std::runtime_error);
    EXPECT_EQ(ended, 4);
}

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// With address space for a few fibers' stacks only, the thread goes on with
// the fibers it could make: fewer at once (said), the job whose stack could
// not be mapped waiting for one to end, and every job run to its end. In a
// child process, whose address space alone is limited.
TEST(FiberWorkerTest, AStackThatCannotBeMappedLeavesFewerAtOnceAndEveryJobRuns) {
    const auto child = [] {
        std::size_t pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const std::size_t room = 4 * (Fiber::DefaultStackBytes + 64 * 1024);
        const auto most = static_cast<rlim_t>(pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) + room);
        const rlimit limit{most, most};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
        PausingJobs jobs(12, 3);
        int fewer = 0;
        int cannot = 0;
        FiberWorker::Run([&] { return jobs.Take(); }, 12, [&](const std::string&) { ++cannot; },
                         [&](const std::string&) { ++fewer; });
        std::fprintf(stderr, "ended %zu, most at once %d, fewer %d, cannot %d\n", jobs.Ended.size(),
                     jobs.MostRunning.load(), fewer, cannot);
        const bool ok =
            jobs.Ended.size() == 12 && cannot == 0 && fewer >= 1 && jobs.MostRunning >= 1 && jobs.MostRunning < 12;
        std::_Exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}
#endif

TEST(FleetTest, ResultsComeInTheHostsOrderWithAtMostParallelAtOnceInEitherModel) {
    for (const bool pausesOnly : {false, true}) {
        SCOPED_TRACE(pausesOnly ? "fibers" : "threads");
        std::vector<std::string> hosts;
        hosts.reserve(30);
        for (int i = 0; i < 30; ++i) hosts.push_back("127.0.0." + std::to_string(i + 1));
        std::atomic<int> running{0};
        std::atomic<int> most{0};
        std::mutex lock;
        std::set<Platform*> platforms;
        const auto results =
            RunFleet(TargetsOf(hosts), {.Parallel = 7, .PausesOnly = pausesOnly, .StartThread = {}, .FewerAtOnce = {}},
                     [&](const Target& target, Platform& platform) {
                         const int now = ++running;
                         for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
                         }
                         {
                             const std::lock_guard guard(lock);
                             platforms.insert(&platform);
                         }
                         for (int p = 0; p < 3; ++p) platform.Sleep(1);
                         --running;
                         ControllerResult r;
                         r.Address = target.Given;
                         r.Ok = true;
                         return r;
                     });
        ASSERT_EQ(results.size(), hosts.size());
        for (std::size_t i = 0; i < hosts.size(); ++i) EXPECT_EQ(results[i].Address, hosts[i]);
        EXPECT_LE(most, 7);
        EXPECT_GE(most, 2);
        // Every job had a platform to itself while it ran.
        EXPECT_GE(platforms.size(), static_cast<std::size_t>(most.load()));
    }
}

TEST(FleetTest, OnlyAPacedClientThatReadsAtItsLooksSharesAThread) {
    ClientOptions client;
    client.ReceiveThread = false;
    EXPECT_TRUE(FleetOptions(4, client).PausesOnly);
    EXPECT_EQ(FleetOptions(4, client).Parallel, 4);
    client.Fast = true;  // blocks in its reads
    EXPECT_FALSE(FleetOptions(4, client).PausesOnly);
    client.Fast = false;
    client.ReceiveThread = true;  // waits for hand-overs from its receiving thread
    EXPECT_FALSE(FleetOptions(4, client).PausesOnly);
}

}  // namespace
}  // namespace bootload::update
