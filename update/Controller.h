// One controller's turn: a run of steps against it (the file's load first
// when a step needs the file), each logged as the window logs it, with the
// reason of a failure and, for an update, attempts from the version step
// again. Both the command line and the fleet window run their controllers so.
#pragma once

#include <atomic>
#include <functional>
#include <span>
#include <string>

#include "protocol/UMyUDP.h"
#include "update/Events.h"
#include "update/Load.h"

namespace bootload::update {

// What every controller of a run shares.
struct TRunPlan {
    std::span<const TStep> Steps;  // the controller's steps (after the load when one needs the file)
    std::int32_t Port = 6234;
    TClientOptions Client;
    const THEXEditer* Hex = nullptr;  // the file, read once, for the verbs that need it
    const TLoadResult* Load = nullptr;
    int Retries = 0;  // further attempts after a failed one
    // Each pause ends on time, finished awake; only while one controller runs
    // at a time (see TStdPlatform).
    bool ExactPauses = true;
    std::function<void(const TEvent&)> Emit;
    // Set from any thread: no request goes out after it (null: never stopped).
    const std::atomic<bool>* Stop = nullptr;
};

// Runs the plan against one controller. A local socket that cannot be bound
// is reported in the result (BindFailed) and through onBindError.
TControllerResult RunController(const TRunPlan& plan, const std::string& host,
                                const std::function<void(const std::string& error)>& onBindError);

}  // namespace bootload::update
