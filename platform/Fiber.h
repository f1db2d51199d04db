// A function that runs on a stack of its own and can hand the thread back in
// the middle (Suspend), to go on where it left off when it is resumed again.
// A fleet's paced clients run so, many to a thread: a client's pause hands
// its thread to the next client that is due instead of putting a thread to
// sleep (platform/FiberWorker.h).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace bootload {

class Fiber {
public:
    // Enough for a client's turn with room to spare; only what is used is
    // ever touched.
    static constexpr std::size_t DefaultStackBytes = 512 * 1024;

    explicit Fiber(std::function<void()> body, std::size_t stackBytes = DefaultStackBytes);
    // Frees the stack: only once the body has returned, or before it ever ran.
    ~Fiber();
    Fiber(const Fiber&) = delete;
    Fiber& operator=(const Fiber&) = delete;

    // Runs the body until it suspends itself or returns. An exception that
    // left the body is thrown here, once it has ended so.
    void Resume();
    // From inside the body only: back to the Resume that ran it.
    void Suspend();
    bool Finished() const noexcept;

    struct Impl;  // the platform's own, in the source only

private:
    std::unique_ptr<Impl> impl_;
};

// The thread that resumes fibers holds one while it does (Windows runs fibers
// only from a thread made a fiber itself; elsewhere it does nothing).
class FiberThread {
public:
    FiberThread();
    ~FiberThread();
    FiberThread(const FiberThread&) = delete;
    FiberThread& operator=(const FiberThread&) = delete;

private:
    [[maybe_unused]] bool converted_ = false;
};

}  // namespace bootload
