#include "update/Fleet.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace bootload::update {

std::vector<TControllerResult> RunFleet(const std::vector<std::string>& hosts, int parallel,
                                        const std::function<TControllerResult(const std::string& host)>& job) {
    std::vector<TControllerResult> results(hosts.size());
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (std::size_t i; (i = next++) < hosts.size();) results[i] = job(hosts[i]);
    };
    const std::size_t threads = std::min<std::size_t>(hosts.size(), static_cast<std::size_t>(std::max(parallel, 1)));
    if (threads <= 1) {
        worker();  // one controller at a time: on the main thread, as a single update always ran
        return results;
    }
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(worker);
    for (auto& t : pool) t.join();
    return results;
}

}  // namespace bootload::update
