#include "update/Fleet.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/FiberWorker.h"

namespace bootload::update {

TFleetOptions FleetOptions(int parallel, const TClientOptions& client) {
    return {.Parallel = parallel, .PausesOnly = !client.Fast && !client.ReceiveThread};
}

std::vector<TControllerResult> RunFleet(const std::vector<Target>& targets, const TFleetOptions& options,
                                        const TFleetJob& job) {
    std::vector<TControllerResult> results(targets.size());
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
    std::mutex errorLock;
    std::exception_ptr error;
    // Threads end on their own; what went wrong in one is thrown once all have.
    auto guarded = [&](auto&& work) {
        return [&, work] {
            try {
                work();
            } catch (...) {
                const std::lock_guard lock(errorLock);
                if (!error) error = std::current_exception();
            }
        };
    };
    // Lives until every thread has been joined.
    const std::function<FiberWorker::Job()> take = [&]() -> FiberWorker::Job {
        const std::size_t i = next++;
        if (i >= targets.size()) return {};
        return [&, i](Platform& platform) { results[i] = job(targets[i], platform); };
    };
    std::vector<std::thread> pool;
    if (options.PausesOnly) {
        const std::size_t processors = std::max(1U, std::thread::hardware_concurrency());
        const std::size_t workers = std::min(most, processors);
        for (std::size_t w = 0; w < workers; ++w) {
            // Shares that add up to `most`.
            const std::size_t share = most / workers + (w < most % workers ? 1 : 0);
            pool.emplace_back(guarded([&take, share] { FiberWorker::Run(take, share); }));
        }
    } else {
        for (std::size_t t = 0; t < most; ++t) {
            pool.emplace_back(guarded([&] {
                for (std::size_t i; (i = next++) < targets.size();) {
                    StdPlatform platform(false);  // many sleepers: a plain sleep each
                    results[i] = job(targets[i], platform);
                }
            }));
        }
    }
    for (auto& t : pool) t.join();
    if (error) std::rethrow_exception(error);
    return results;
}

}  // namespace bootload::update
