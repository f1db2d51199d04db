#include "platform/FiberWorker.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <queue>
#include <utility>
#include <vector>

#include "platform/Fiber.h"

namespace bootload {

namespace {

using Steady = std::chrono::steady_clock;

class Queue;

// One job: its fiber and the platform its client pauses through.
class FiberTask final : public StdPlatform {
public:
    FiberTask(Queue& queue, FiberWorker::Job job)
        : StdPlatform(false), queue_(queue), fiber_([this, job = std::move(job)] { job(*this); }) {}

    void Sleep(std::uint32_t ms) override;
    // Called while a receiving thread stops; the caller looks again.
    void WaitForWork(std::uint32_t ms) override { Sleep(std::min<std::uint32_t>(ms, 1)); }

private:
    Queue& queue_;

public:
    Fiber fiber_;
};

// The tasks that are waiting, the soonest due first (in the order they
// paused when due at the same time).
class Queue {
public:
    void Add(FiberTask& task, Steady::time_point at) { due_.push({at, next_++, &task}); }
    bool Empty() const { return due_.empty(); }
    Steady::time_point First() const { return due_.top().At; }
    // The first task when it is due at `now`, else null.
    FiberTask* TakeDue(Steady::time_point now) {
        if (due_.empty() || due_.top().At > now) return nullptr;
        FiberTask* task = due_.top().Task;
        due_.pop();
        return task;
    }

private:
    struct Due {
        Steady::time_point At;
        std::uint64_t Order;
        FiberTask* Task;
        bool operator>(const Due& o) const { return At != o.At ? At > o.At : Order > o.Order; }
    };
    std::priority_queue<Due, std::vector<Due>, std::greater<>> due_;
    std::uint64_t next_ = 0;
};

void FiberTask::Sleep(std::uint32_t ms) {
    queue_.Add(*this, Steady::now() + std::chrono::milliseconds(ms));
    fiber_.Suspend();
}

}  // namespace

void FiberWorker::Run(const std::function<Job()>& take, std::size_t most, const Why& cannotStart, const Why& fewer) {
    const FiberThread thread;
    Queue queue;
    std::vector<std::unique_ptr<FiberTask>> live;
    std::exception_ptr error;
    bool more = true;
    Job waiting;  // taken, and waiting for a fiber
    for (;;) {
        while (live.size() < most) {
            Job job = std::exchange(waiting, nullptr);
            if (!job && more) job = take();
            if (!job) {
                more = false;
                break;
            }
            std::unique_ptr<FiberTask> task;
            try {
                task = std::make_unique<FiberTask>(queue, job);
            } catch (const std::exception& e) {
                if (live.empty()) {
                    if (cannotStart) cannotStart(e.what());
                    continue;
                }
                most = live.size();
                waiting = std::move(job);
                if (fewer) fewer(e.what());
                break;
            }
            live.push_back(std::move(task));
            queue.Add(*live.back(), Steady::now());
        }
        if (queue.Empty()) break;  // every job has ended
        auto now = Steady::now();
        if (queue.First() > now) {
            SleepUntil(queue.First() + Coalesce, std::chrono::microseconds(0));
            now = Steady::now();
        }
        // What pauses now is due after `now`: each task runs once in a round.
        while (FiberTask* task = queue.TakeDue(now)) {
            try {
                task->fiber_.Resume();
            } catch (...) {
                if (!error) error = std::current_exception();
            }
            if (task->fiber_.Finished())
                std::erase_if(live, [task](const std::unique_ptr<FiberTask>& t) { return t.get() == task; });
        }
    }
    if (error) std::rethrow_exception(error);
}

}  // namespace bootload
