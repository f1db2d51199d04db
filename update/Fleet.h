// Runs one job per controller, at most `Parallel` at once; the results come
// back in the controllers' order. Jobs run on threads of their own, or, when
// their clients only ever pause (paced, each reading its answers at its
// looks), as fibers on a thread per processor (platform/FiberWorker.h).
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Platform.h"
#include "protocol/UMyUDP.h"
#include "update/Events.h"
#include "update/Targets.h"

namespace bootload::update {

struct FleetRunOptions {
    int Parallel = 1;
    bool PausesOnly = false;  // the clients block nowhere but in their platform's pauses
    // Starts a worker thread; none: std::thread. Tests make it fail as a
    // system short of threads or memory would.
    std::function<std::thread(std::function<void()>)> StartThread;
    // Hears once, when the system gives fewer threads or fibers than asked
    // while some run, that the run goes on with fewer at once: the text says
    // why, for the operator.
    std::function<void(const std::string& text)> FewerAtOnce;
};

// What the clients' options allow: a paced client that reads its answers at
// its looks only ever pauses.
FleetRunOptions FleetOptions(int parallel, const ClientOptions& client);

// The job runs the controller's client on the platform it is given (one per
// job). A single job at a time runs on the calling thread, with pauses that
// end on time.
using FleetJob = std::function<ControllerResult(const Target& target, Platform& platform)>;

// Each job is handed its target as the element of targets. When threads or
// fibers cannot be started, the run goes on with those that could, fewer at
// once, the others waiting their turn (FewerAtOnce says so); a controller
// that none of them could take fails with why.
std::vector<ControllerResult> RunFleet(const std::vector<Target>& targets, const FleetRunOptions& options,
                                       const FleetJob& job);

}  // namespace bootload::update
