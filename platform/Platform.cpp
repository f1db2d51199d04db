#include "platform/Platform.h"

#include <chrono>
#include <thread>

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace bootload {

void THandOverQueue::Synchronize(const std::function<void()>& fn) {
    TJob job{&fn};
    std::unique_lock lock(FMutex);
    FJobs.push_back(&job);
    FQueued.notify_all();
    if (FWake) {
        lock.unlock();
        FWake();
        lock.lock();
    }
    FDone.wait(lock, [&] { return job.done; });
}

int THandOverQueue::RunPending() {
    int ran = 0;
    std::unique_lock lock(FMutex);
    while (!FJobs.empty()) {
        TJob* job = FJobs.front();
        FJobs.pop_front();
        lock.unlock();
        try {
            (*job->fn)();
        } catch (...) {
            // A handler must not take the receiving thread down with it.
        }
        lock.lock();
        job->done = true;
        FDone.notify_all();
        ++ran;
    }
    return ran;
}

void THandOverQueue::WaitForWork(std::uint32_t ms) {
    std::unique_lock lock(FMutex);
    FQueued.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !FJobs.empty(); });
}

std::uint32_t TStdPlatform::TickCount() {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void TStdPlatform::Sleep(std::uint32_t ms) {
    // The system wakes a sleeper some tens of microseconds late (more on a
    // virtual machine), which the paced write pays twice a packet: sleep to
    // just before the end and wait out the rest awake (at most some tens of
    // microseconds; giving the processor away instead may cost a whole time
    // slice of another program).
    using namespace std::chrono;
    SleepUntil(steady_clock::now() + milliseconds(ms), FExactPauses ? microseconds(150) : microseconds(0));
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
