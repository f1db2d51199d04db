// A run: one verb's steps against every controller of a list, the one entry
// point below the front ends. The command line's device verbs and the fleet
// window's Update both describe their run as a request and hear it through
// a sink; resolving the controllers, the fleet's threads, each controller's
// client and turn are put together here only.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "firmware/UAPHexEdit.h"
#include "protocol/UMyUDP.h"
#include "update/Events.h"
#include "update/FileCheck.h"
#include "update/RunHistory.h"
#include "update/Sequence.h"
#include "update/Targets.h"

namespace bootload::update {

// What a name that does not resolve (or a second entry for a controller
// already listed) does to the run.
enum class Unresolved {
    RefuseRun,  // nothing is sent to any controller (the command line)
    FailIt,     // that controller fails with why, the others run (the fleet window)
};

struct RunRequest {
    std::vector<Target> Targets;  // as gathered, in their order; resolved by the run
    Unresolved WhenUnresolved = Unresolved::RefuseRun;
    std::span<const StepId> Steps = UpdateSteps;  // after the load when one needs the file
    // The file, read and checked once, shared read-only by every controller
    // (Check's image is what every verify asks about); both null when no step
    // needs the file, and both must outlive the run.
    const THEXEditer* Hex = nullptr;
    const FileCheck* Check = nullptr;
    std::int32_t Port = 6234;  // the controllers' port
    // Every client's; Client.Stop is the operator's stop request: no
    // controller begins after it and those under way end at their exchange.
    // Several controllers always send from free local ports.
    ClientOptions Client;
    // A local port that another program holds gives way to a free one (the
    // controller answers to whichever port asked), said in a Note event.
    bool FreePortWhenTaken = false;
    // The operator asked for Client.LocalPort: a port other than 0 then
    // serves one controller only, and the run is refused for several.
    bool LocalPortAsked = false;
    // The file was let through without an end-of-file record
    // (FileCheckOptions): only steps that send the file take it.
    bool AllowNoEndRecord = false;
    // An update (Steps: UpdateSteps) checks after the version whether the
    // controller's flash holds the file already (the check step); one that
    // does is only started, and its result is Current.
    bool SkipCurrent = false;
    int Retries = 0;   // further attempts after a failed one
    int Parallel = 1;  // controllers at once, at most (fewer when the process has too few descriptors free)
    // Starts the fleet's threads; none: std::thread (tests stand in for a
    // system short of threads).
    std::function<std::thread(std::function<void()>)> StartThread;
    // Where the run is recorded once every controller is done (Path empty: nowhere).
    HistoryRequest History;
    // Files the front end writes once the run is over: one that cannot be
    // written refuses the run (update/RunChecks.h).
    std::vector<std::string> OutputFiles;
};

struct RunResult {
    std::string Refusal;  // why nothing was sent, naming the entry or option; empty when the run went
    std::vector<ControllerResult> Controllers;  // in the targets' order
};

// The steps each controller runs: the request's, and for an update that
// skips what is current, the check after the version.
std::span<const StepId> StepsToRun(const RunRequest& request);

// Refuses a request that cannot go as asked (RunRefusal, update/RunChecks.h),
// then resolves the targets, then runs every controller, telling the sink; the
// sink's OnBegin comes only when the run goes ahead. After OnFinish the run
// is added to the history, or OnWarning says why it could not be; OnWarning
// also says when fewer controllers run at once than asked, and why.
RunResult Run(const RunRequest& request, EventSink& sink);

}  // namespace bootload::update
