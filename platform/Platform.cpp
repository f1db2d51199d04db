#include "platform/Platform.h"

#include <chrono>
#include <thread>

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace bootload {

void HandOverQueue::Synchronize(const std::function<void()>& fn) {
    Job job{&fn};
    std::unique_lock lock(mutex_);
    jobs_.push_back(&job);
    queued_.notify_all();
    if (wake_) {
        lock.unlock();
        wake_();
        lock.lock();
    }
    done_.wait(lock, [&] { return job.done; });
}

int HandOverQueue::RunPending() {
    int ran = 0;
    std::unique_lock lock(mutex_);
    while (!jobs_.empty()) {
        Job* job = jobs_.front();
        jobs_.pop_front();
        lock.unlock();
        try {
            (*job->fn)();
        } catch (...) {
            // A handler must not take the receiving thread down with it.
        }
        lock.lock();
        job->done = true;
        done_.notify_all();
        ++ran;
    }
    return ran;
}

void HandOverQueue::WaitForWork(std::uint32_t ms) {
    std::unique_lock lock(mutex_);
    queued_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !jobs_.empty(); });
}

std::uint32_t StdPlatform::TickCount() {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void StdPlatform::Sleep(std::uint32_t ms) {
    // The system wakes a sleeper some tens of microseconds late (more on a
    // virtual machine), which the paced write pays twice a packet: sleep to
    // just before the end and wait out the rest awake (at most some tens of
    // microseconds; giving the processor away instead may cost a whole time
    // slice of another program).
    using namespace std::chrono;
    SleepUntil(steady_clock::now() + milliseconds(ms), exactPauses_ ? microseconds(150) : microseconds(0));
}

void SleepUntil(std::chrono::steady_clock::time_point end, std::chrono::microseconds awake) {
#ifdef __linux__
    // Linux lets a sleep overrun by up to 50 us by default; the paced waits
    // sleep 1 and 2 ms per packet, so ask for the least slack once per thread.
    static thread_local const bool slack = ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
    (void)slack;
#endif
    using std::chrono::steady_clock;
    if (end - awake > steady_clock::now()) std::this_thread::sleep_until(end - awake);
    while (steady_clock::now() < end) {
    }
}

}  // namespace bootload
