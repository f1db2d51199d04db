/*
 * Hands each target to a job and collects the results in the targets' order. With one at a time
 * the jobs run on the calling thread; otherwise threads, or fibers spread over threads, claim
 * targets from a shared atomic counter until none is left. Failures to start and exceptions are
 * noted under one lock and dealt with after the join, when the results can be read without it.
 */
#include "update/Fleet.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/FiberWorker.h"

namespace bootload::update {

FleetRunOptions FleetOptions(int parallel, const ClientOptions& client) {
    // A fast client or one with a receive thread may block outside its platform's pauses, which
    // would hold up the other fibers of its thread; such clients get a thread each.
    return {.Parallel = parallel,
            .PausesOnly = !client.Fast && !client.ReceiveThread,
            .StartThread = {},
            .FewerAtOnce = {}};
}

std::vector<ControllerResult> RunFleet(const std::vector<Target>& targets, const FleetRunOptions& options,
                                       const FleetJob& job) {
    std::vector<ControllerResult> results(targets.size());
    // 3 targets with Parallel 8 give 3; a Parallel of 0 or less counts as 1.
    const std::size_t most =
        std::min<std::size_t>(targets.size(), static_cast<std::size_t>(std::max(options.Parallel, 1)));
    if (most <= 1) {
        // One controller at a time: on the calling thread, as a single update always ran.
        for (std::size_t i = 0; i < targets.size(); ++i) {
            StdPlatform platform(true);
            results[i] = job(targets[i], platform);
        }
        return results;
    }

    std::atomic<std::size_t> next{0};
    // One char per target, not vector<bool>, whose packed bits neighbouring threads could not
    // write without a race.
    std::vector<char> ran(targets.size(), 0);  // written by the job's own thread only
    std::mutex errorLock;
    std::exception_ptr error;
    std::string startError;  // why a thread or a fiber could not be started
    const auto cannotStart = [&](const std::string& why) {
        const std::lock_guard lock(errorLock);
        if (startError.empty()) startError = why;
    };
    bool toldFewer = false;
    const auto fewer = [&](const std::string& why) {
        {
            const std::lock_guard lock(errorLock);
            // The flag is taken under the lock, but the callback runs after its release, so a slow
            // listener holds up no other thread here.
            if (std::exchange(toldFewer, true)) return;
        }
        if (options.FewerAtOnce)
            options.FewerAtOnce("fewer controllers at once than asked: " + why + "; the others wait their turn");
    };
    // Threads end on their own; what went wrong in one is thrown once all have.
    auto guarded = [&](auto&& work) {
        return [&, work] {
            try {
                work();
            } catch (...) {
                // An exception that left a thread's function would end the process. Only the first
                // is kept.
                const std::lock_guard lock(errorLock);
                if (!error) error = std::current_exception();
            }
        };
    };
    const auto runJob = [&](std::size_t i, Platform& platform) {
        ran[i] = 1;
        results[i] = job(targets[i], platform);
    };
    // Lives until every thread has been joined.
    const std::function<FiberWorker::Job()> take = [&]() -> FiberWorker::Job {
        // Each index is handed out once, so the results' slots need no lock. The counter may run
        // past the end; an empty job then says that nothing is left.
        const std::size_t i = next++;
        if (i >= targets.size()) return {};
        return [&, i](Platform& platform) { runJob(i, platform); };
    };
    std::vector<std::thread> pool;
    const auto start = [&](std::function<void()> work) {
        try {
            pool.push_back(options.StartThread ? options.StartThread(std::move(work)) : std::thread(std::move(work)));
            return true;
        } catch (const std::exception& e) {
            // With an empty pool no run goes on, so nothing is said of fewer at once; the reason
            // ends up in the results instead.
            cannotStart(e.what());  // the threads started take every job
            if (!pool.empty()) fewer(std::string("no further thread could be started (") + e.what() + ")");
            return false;
        }
    };
    const FiberWorker::Why fiberFewer = [&](const std::string& why) {
        fewer(std::string("no further fiber could be made (") + why + ")");
    };
    if (options.PausesOnly) {
        // hardware_concurrency may return 0 when it does not know.
        const std::size_t processors = std::max(1U, std::thread::hardware_concurrency());
        const std::size_t workers = std::min(most, processors);
        for (std::size_t w = 0; w < workers; ++w) {
            // Shares that add up to `most`.
            const std::size_t share = most / workers + (w < most % workers ? 1 : 0);
            // For 10 at once on 4 workers the shares are 3, 3, 2 and 2. The share is captured by
            // value because it ends with this pass of the loop; what is captured by reference
            // lives until the join.
            if (!start(guarded([&take, share, &cannotStart, &fiberFewer] {
                    FiberWorker::Run(take, share, cannotStart, fiberFewer);
                })))
                break;
        }
    } else {
        for (std::size_t t = 0; t < most; ++t) {
            if (!start(guarded([&] {
                    for (std::size_t i; (i = next++) < targets.size();) {
                        StdPlatform platform(false);  // many sleepers: a plain sleep each
                        runJob(i, platform);
                    }
                })))
                break;
        }
    }
    // Must come before any return or throw: the threads use this function's locals.
    for (auto& t : pool) t.join();
    if (error) std::rethrow_exception(error);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        // Left over when nothing could be started to take it; Ok keeps its default of false.
        if (ran[i] != 0) continue;
        results[i].Address = targets[i].Given;
        results[i].Reason =
            "could not be run: " + (startError.empty() ? std::string("no thread was started") : startError);
    }
    return results;
}

}  // namespace bootload::update
