#include "update/Sequence.h"

#include <algorithm>

#include "update/StepLog.h"

namespace bootload::update {

namespace {

bool StopRequested(const SequenceOptions& options) { return options.Stop != nullptr && options.Stop->load(); }

// The run ends at step by the operator's request.
void Interrupt(StepId step, const ControllerEvents& events, SequenceResult& r) {
    r.Interrupted = true;
    r.FailedStep = step;
    r.Reason = InterruptedText(step);
    events.Line(r.Reason);
}

bool ChangesFlash(StepId step) { return step == StepId::Erase || step == StepId::Write; }

// The steps that a controller found to hold the file already is spared.
bool SparedWhenCurrent(StepId step) { return ChangesFlash(step) || step == StepId::Verify; }

// One pass over the steps; false at the first failure or at a stop. A check
// followed by an erase or a write decides only whether those run: a
// controller that holds the file is spared them (and the verify), one that
// does not (or does not answer) is updated as usual.
bool Attempt(ClientLink& link, const SequenceOptions& options, const ControllerEvents& events, SequenceResult& r) {
    const ProgressSink progress = [&events](const StepProgress& p) { events.Progress(p); };
    r.Current = false;
    for (auto it = options.Steps.begin(); it != options.Steps.end(); ++it) {
        const StepId step = *it;
        if (r.Current && SparedWhenCurrent(step)) continue;
        if (StopRequested(options)) {
            Interrupt(step, events, r);
            return false;
        }
        if (ChangesFlash(step)) r.Changed = true;  // from its request on, whatever the answer
        const StepResult result = link.Run(step, progress);
        if (!result.Ok && StopRequested(options)) {
            // The step failed because of the stop, or ended as it came: either way the run ends here.
            Interrupt(step, events, r);
            return false;
        }
        if (step == StepId::Check) {
            r.Current = result.Ok;
            if (result.Ok) {
                events.StepEnd(result);
                continue;
            }
            if (std::any_of(it + 1, options.Steps.end(), ChangesFlash)) {
                // Not a failure: the update goes on, and the line says why.
                StepResult updating = result;
                updating.Line = std::string(steplog::NotCurrentUpdating) + " (" + result.Reason + ")";
                updating.Reason.clear();
                events.StepEnd(updating);
                continue;
            }
        }
        if (result.Ok) {
            if (step == StepId::Version) r.Version = result.Output.Version;
            r.FailedStep.reset();
            r.Reason.clear();
        } else {
            r.FailedStep = step;
            r.Reason = result.Reason;
        }
        events.StepEnd(result);
        if (!result.Ok) return false;
    }
    return true;
}

}  // namespace

std::string InterruptedText(StepId step) { return std::string("interrupted during ") + StepName(step); }

SequenceResult RunSequence(ClientLink& link, const SequenceOptions& options, const ControllerEvents& events) {
    SequenceResult r;
    const int attempts = options.Retries + 1;
    for (int attempt = 1;; ++attempt) {
        r.Attempts = attempt;
        r.Ok = Attempt(link, options, events, r);
        if (r.Ok || r.Interrupted || attempt >= attempts || options.Steps.empty()) return r;
        // A --fast write that failed, or that the verify did not confirm: the
        // attempts left write one packet at a time, each with its whole wait.
        if ((r.FailedStep == StepId::Write || r.FailedStep == StepId::Verify) && link.WriteAsPaced())
            events.Line(steplog::PacedRetry(StepName(*r.FailedStep)));
        events.Retry(attempt + 1, attempts,
                     "retry " + std::to_string(attempt) + " of " + std::to_string(options.Retries) + ": " +
                         StepName(*r.FailedStep) + " failed, starting again from the " +
                         StepName(options.Steps.front()) + " step");
    }
}

}  // namespace bootload::update
