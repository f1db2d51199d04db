// One controller's turn in a run: its steps (the file's load first when a
// step needs the file), each logged as the window logs it, with the reason
// of a failure and, for an update, attempts from the version step again.
// The run (update/Run.h) runs every controller so.
#pragma once

#include <string>

#include "platform/Platform.h"
#include "update/Events.h"
#include "update/Run.h"
#include "update/Targets.h"

namespace bootload::update {

// Runs the request's steps (StepsToRun, given input) against one resolved target, its client made
// with client (the request's options as the run settled them) on platform.
// A local socket that cannot be bound is a BindError event and the result's
// BindFailed, its step the version's (the first that would have sent).
ControllerResult RunController(const RunRequest& request, const StepInput& input, const ClientOptions& client,
                               EventSink& sink, Platform& platform, const Target& target);

// The result of a controller that cannot be asked (its name does not resolve,
// another entry already reaches it): a failure, with why, and nothing sent.
ControllerResult Refused(const std::string& host, const std::string& reason);
// The result of a controller the run never began because the operator
// stopped it first: nothing was sent to it.
ControllerResult NotBegun(const std::string& host);

}  // namespace bootload::update
