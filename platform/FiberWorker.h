// Many paced clients on one thread. A paced client never blocks: it sends,
// then pauses (1 ms before each program packet, 2 ms between two looks for
// the answer) and reads what has come. Each job here runs as a fiber whose
// platform turns a pause into a place in this thread's queue of due times;
// the thread runs whichever job is due next and sleeps only when none is,
// waking once for all the jobs due within a short while of each other
// instead of the system waking a thread per client twice a packet.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "platform/Platform.h"

namespace bootload {

class FiberWorker {
public:
    using Job = std::function<void(Platform& platform)>;

    // A pause ends on time or at most this late: the thread sleeps until the
    // first due time and this much longer, and then runs every job that is due.
    static constexpr std::chrono::microseconds Coalesce{50};

    using Why = std::function<void(const std::string& why)>;

    // Runs the jobs take() hands out (an empty one: none is left), at most
    // `most` at once on the calling thread, until all have ended. An
    // exception that leaves a job is thrown here once all have ended. When a
    // job's fiber cannot be made (no memory for its stack) while others run,
    // the thread goes on with as many at once as it has: fewer hears why, and
    // the job waits for one of them to end. A job whose fiber cannot be made
    // while none runs is not run: cannotStart hears why, and the others go on.
    static void Run(const std::function<Job()>& take, std::size_t most, const Why& cannotStart = {},
                    const Why& fewer = {});
};

}  // namespace bootload
