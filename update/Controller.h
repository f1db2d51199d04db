// One controller's turn: a run of steps against it (the file's load first
// when a step needs the file), each logged as the window logs it, with the
// reason of a failure and, for an update, attempts from the version step
// again. Both the command line and the fleet window run their controllers so.
#pragma once

#include <functional>
#include <memory>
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
    const THEXEditer* Hex = nullptr;             // the file, read once, for the verbs that need it
    std::shared_ptr<const TVirtualFlash> Image;  // its image, made once, for the verbs that verify
    const TLoadResult* Load = nullptr;
    int Retries = 0;  // further attempts after a failed one
    std::function<void(const TEvent&)> Emit;
};

// Runs the plan against one controller, its client on platform, host as the
// operator gave it (its name in every line), sent to address when one is
// given (host resolved beforehand). A local socket that cannot be bound is reported in the result
// (BindFailed) and through onBindError. The stop request is plan.Client.Stop.
// The result of a controller the run never began because the operator
// stopped it first: nothing was sent to it.
TControllerResult NotBegun(const std::string& host);
// The result of a controller that cannot be asked (its name does not resolve,
// another entry already reaches it): a failure, with why, and nothing sent.
TControllerResult Refused(const std::string& host, const std::string& reason);

TControllerResult RunController(const TRunPlan& plan, IPlatform& platform, const std::string& host,
                                const std::function<void(const std::string& error)>& onBindError,
                                const std::string& address = {});

}  // namespace bootload::update
