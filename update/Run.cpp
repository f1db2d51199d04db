#include "update/Run.h"

#include <algorithm>
#include <optional>

#include "platform/TimerResolution.h"
#include "protocol/HoldsRanges.h"
#include "protocol/Timing.h"

#include "update/Controller.h"
#include "update/FileBudget.h"
#include "update/Fleet.h"
#include "update/HistoryPath.h"
#include "update/RunChecks.h"

namespace bootload::update {

std::span<const StepId> StepsToRun(const RunRequest& request) {
    if (request.SkipCurrent && std::ranges::equal(request.Steps, UpdateSteps)) return UpdateStepsSkippingCurrent;
    return request.Steps;
}

RunResult Run(const RunRequest& request, EventSink& sink) {
    RunResult run;
    run.Refusal = RunRefusal(request);
    if (!run.Refusal.empty()) return run;
    std::vector<Target> targets = request.Targets;
    std::vector<std::string> refused;
    if (request.WhenUnresolved == Unresolved::RefuseRun) {
        TargetList resolved = ResolveTargets(std::move(targets));
        if (!resolved.Error.empty()) {
            run.Refusal = resolved.Error;
            return run;
        }
        targets = std::move(resolved.Targets);
        refused.resize(targets.size());
    } else {
        refused = CheckTargets(targets);
    }

    ClientOptions client = request.Client;
    client.ReceiveThread = false;                  // each controller's answers are read on the thread that runs it
    if (targets.size() > 1) client.LocalPort = 0;  // each its own free port
    const auto stopped = [&] { return client.Stop != nullptr && client.Stop->load(); };

    // What the check may ask about the file, made once for every controller.
    std::optional<HoldsPlan> holds;
    const std::span<const StepId> steps = StepsToRun(request);
    if (std::ranges::find(steps, StepId::Check) != steps.end() && request.Hex != nullptr) holds.emplace(*request.Hex);
    const StepInput input{.Holds = holds ? &*holds : nullptr};
    // Every controller's result counts the file's lines that no verify confirms.
    std::optional<std::int32_t> unverified;
    if (NeedsFile(steps) && request.Check != nullptr && request.Check->Image)
        unverified = static_cast<std::int32_t>(request.Check->Image->Range().UnverifiedLines.size());

    const std::optional<HistoryFile> file = request.History.Path.empty() ? std::nullopt : HistoryFileOf(request.Check);
    // Every pause and wait of the run ends within about a millisecond of its
    // time, Windows' too (its timer ticks every 15.6 ms unless asked).
    const TimerResolution timer(Timing.TimerResolutionMs);
    // As many at once as the descriptors the process has free allow.
    const ParallelBudget budget = FitParallel(request.Parallel, targets.size(), client);
    sink.OnBegin();
    if (request.History.Path.empty() && !request.History.Problem.empty())
        sink.OnWarning(NotRecordedText(request.History.Problem));
    if (!budget.Note.empty()) sink.OnWarning(budget.Note);
    std::vector<char> told(targets.size(), 0);  // each written by the thread that ran its controller
    FleetRunOptions fleet = FleetOptions(budget.AtOnce, client);
    fleet.StartThread = request.StartThread;
    fleet.FewerAtOnce = [&sink](const std::string& text) { sink.OnWarning(text); };
    run.Controllers = RunFleet(targets, fleet, [&](const Target& target, Platform& platform) {
        const std::size_t i = static_cast<std::size_t>(&target - targets.data());
        ControllerResult r = stopped()             ? NotBegun(target.Given)
                             : !refused[i].empty() ? Refused(target.Given, refused[i])
                                                   : RunController(request, input, client, sink, platform, target);
        r.UnverifiedLines = unverified;
        told[i] = 1;
        sink.OnResult(r);
        return r;
    });
    // Those that no thread could take (the system was short of threads or memory).
    for (std::size_t i = 0; i < targets.size(); ++i)
        if (told[i] == 0) {
            run.Controllers[i].UnverifiedLines = unverified;
            sink.OnResult(run.Controllers[i]);
        }
    sink.OnFinish(run.Controllers);
    RecordRun(request.History, file, run.Controllers, sink);
    return run;
}

}  // namespace bootload::update
