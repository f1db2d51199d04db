#include "platform/FiberWorker.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <queue>
#include <vector>

#include "platform/Fiber.h"

namespace bootload {

namespace {

using TSteady = std::chrono::steady_clock;

class TQueue;

// One job: its fiber and the platform its client pauses through.
class TTask final : public TStdPlatform {
public:
    TTask(TQueue& queue, TFiberWorker::TJob job)
        : TStdPlatform(false), FQueue(queue), Fiber([this, job = std::move(job)] { job(*this); }) {}

    void Sleep(std::uint32_t ms) override;
    // Called while a receiving thread stops; the caller looks again.
    void WaitForWork(std::uint32_t ms) override { Sleep(std::min<std::uint32_t>(ms, 1)); }

private:
    TQueue& FQueue;

public:
    TFiber Fiber;
};

// The tasks that are waiting, the soonest due first (in the order they
// paused when due at the same time).
class TQueue {
public:
    void Add(TTask& task, TSteady::time_point at) { FDue.push({at, FNext++, &task}); }
    bool Empty() const { return FDue.empty(); }
    TSteady::time_point First() const { return FDue.top().At; }
    // The first task when it is due at `now`, else null.
    TTask* TakeDue(TSteady::time_point now) {
        if (FDue.empty() || FDue.top().At > now) return nullptr;
        TTask* task = FDue.top().Task;
        FDue.pop();
        return task;
    }

private:
    struct TDue {
        TSteady::time_point At;
        std::uint64_t Order;
        TTask* Task;
        bool operator>(const TDue& o) const { return At != o.At ? At > o.At : Order > o.Order; }
    };
    std::priority_queue<TDue, std::vector<TDue>, std::greater<>> FDue;
    std::uint64_t FNext = 0;
};

void TTask::Sleep(std::uint32_t ms) {
    FQueue.Add(*this, TSteady::now() + std::chrono::milliseconds(ms));
    Fiber.Suspend();
}

}  // namespace

void TFiberWorker::Run(const std::function<TJob()>& take, std::size_t most) {
    const TFiberThread thread;
    TQueue queue;
    std::vector<std::unique_ptr<TTask>> live;
    std::exception_ptr error;
    bool more = true;
    for (;;) {
        while (more && live.size() < most) {
            TJob job = take();
            if (!job) {
                more = false;
                break;
            }
            live.push_back(std::make_unique<TTask>(queue, std::move(job)));
            queue.Add(*live.back(), TSteady::now());
        }
        if (queue.Empty()) break;  // every job has ended
        auto now = TSteady::now();
        if (queue.First() > now) {
            SleepUntil(queue.First() + Coalesce, std::chrono::microseconds(0));
            now = TSteady::now();
        }
        // What pauses now is due after `now`: each task runs once in a round.
        while (TTask* task = queue.TakeDue(now)) {
            try {
                task->Fiber.Resume();
            } catch (...) {
                if (!error) error = std::current_exception();
            }
            if (task->Fiber.Finished())
                std::erase_if(live, [task](const std::unique_ptr<TTask>& t) { return t.get() == task; });
        }
    }
    if (error) std::rethrow_exception(error);
}

}  // namespace bootload
