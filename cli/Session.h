// One controller's turn: the verb's steps against it, each logged as the
// window logs it, with the reason of a failure and, for an update, attempts
// from the version step again.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "cli/Events.h"
#include "cli/Verbs.h"
#include "protocol/UMyUDP.h"
#include "update/Load.h"

namespace bootload::cli {

// What every controller of a run shares.
struct TRunPlan {
    const TVerb* Verb = nullptr;
    std::int32_t Port = 6234;
    TClientOptions Client;
    const THEXEditer* Hex = nullptr;             // the file, read once, for the verbs that need it
    std::shared_ptr<const TVirtualFlash> Image;  // its image, made once, for the verbs that verify
    const update::TLoadResult* Load = nullptr;
    int Retries = 0;  // further attempts after a failed one, where the verb allows them
    // Each pause ends on time, finished awake; only while one controller runs
    // at a time (see TStdPlatform).
    bool ExactPauses = true;
    std::function<void(const TEvent&)> Emit;
};

// Runs the plan against one controller, host as the operator gave it (its
// name in every line), sent to address when one is given (host resolved
// beforehand). A local socket that cannot be bound is reported in the result
// (BindFailed) and through onBindError. The stop request is plan.Client.Stop.
TControllerResult RunController(const TRunPlan& plan, const std::string& host,
                                const std::function<void(const std::string& error)>& onBindError,
                                const std::string& address = {});

}  // namespace bootload::cli
