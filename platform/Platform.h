// The few services of the host application that the protocol needs: a
// millisecond tick count, a sleep, "run the message queue", and the hand-over
// of a received datagram from a receiving thread to the client's own thread
// (the "main thread" below).
//
// The window implements this with Qt; the command line and the tests use
// StdPlatform. Everything a client does runs on its main thread; the only
// call made from another thread is Synchronize. Each client of a process that
// runs several, one per thread, has a platform of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace bootload {

class Platform {
public:
    virtual ~Platform() = default;
    // Milliseconds since some start; wraps at 2^32 like a system tick counter.
    virtual std::uint32_t TickCount() = 0;
    virtual void Sleep(std::uint32_t ms) = 0;
    // Main thread: run everything that is pending (hand-overs included), then return.
    virtual void ProcessMessages() = 0;
    // Main thread: block until a hand-over is pending or ms have passed (used
    // while a receiving thread is being stopped).
    virtual void WaitForWork(std::uint32_t ms) = 0;
    // Main thread: run pending hand-overs only (used while stopping a receiver).
    virtual void RunHandOvers() = 0;
    // Any other thread: run fn on the main thread and block until it has run.
    virtual void Synchronize(const std::function<void()>& fn) = 0;
};

// Hand-overs queued by receiving threads, run by the main thread. Each
// Synchronize blocks its caller until the main thread has run the job.
class HandOverQueue {
public:
    // wake: called (on the queuing thread) after a job is queued, so that a
    // main loop that sleeps elsewhere can be nudged.
    explicit HandOverQueue(std::function<void()> wake = {}) : wake_(std::move(wake)) {}

    void Synchronize(const std::function<void()>& fn);
    // Runs the jobs queued so far; returns how many ran.
    int RunPending();
    void WaitForWork(std::uint32_t ms);

private:
    struct Job {
        const std::function<void()>* fn;
        bool done = false;
    };
    std::function<void()> wake_;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable done_;
    std::deque<Job*> jobs_;
};

// Sleeps until end, the last `awake` of it waited out awake (a sleeper wakes
// late by some tens of microseconds; 0 sleeps plainly).
void SleepUntil(std::chrono::steady_clock::time_point end, std::chrono::microseconds awake);

// Platform for programs without a user interface toolkit.
class StdPlatform : public Platform {
public:
    // exactPauses: end each Sleep on time by waiting out its last moments
    // awake. Right for one client; many clients on few processors sleep
    // plainly instead, where those moments would add up to whole processors.
    explicit StdPlatform(bool exactPauses = true) : exactPauses_(exactPauses) {}

    std::uint32_t TickCount() override;
    void Sleep(std::uint32_t ms) override;
    void ProcessMessages() override { queue_.RunPending(); }
    void WaitForWork(std::uint32_t ms) override { queue_.WaitForWork(ms); }
    void RunHandOvers() override { queue_.RunPending(); }
    void Synchronize(const std::function<void()>& fn) override { queue_.Synchronize(fn); }

private:
    HandOverQueue queue_;
    bool exactPauses_;
};

}  // namespace bootload
