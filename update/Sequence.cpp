#include "update/Sequence.h"

namespace bootload::update {

namespace {

bool StopRequested(const TSequenceOptions& options) { return options.Stop != nullptr && options.Stop->load(); }

// The run ends at step by the operator's request.
void Interrupt(TStep step, ISequenceObserver& observer, TSequenceResult& r) {
    r.Interrupted = true;
    r.FailedStep = step;
    r.Reason = InterruptedText(step);
    observer.Interrupted(step, r.Reason);
}

// One pass over the steps; false at the first failure or at a stop.
bool Attempt(TMyUDP& client, const TSequenceOptions& options, ISequenceObserver& observer, TSequenceResult& r) {
    const TProgressSink progress = [&observer](const TProgress& p) { observer.Progress(p); };
    for (const TStep step : options.Steps) {
        if (StopRequested(options)) {
            Interrupt(step, observer, r);
            return false;
        }
        const TStepResult result = RunStep(client, step, progress);
        if (!result.Ok && StopRequested(options)) {
            // The step failed because of the stop, or ended as it came: either way the run ends here.
            Interrupt(step, observer, r);
            return false;
        }
        if (result.Ok) {
            if (step == TStep::Version) r.Version = result.Output.Version;
            r.FailedStep.reset();
            r.Reason.clear();
        } else {
            r.FailedStep = step;
            r.Reason = result.Reason;
        }
        observer.StepDone(result);
        if (!result.Ok) return false;
    }
    return true;
}

}  // namespace

std::string InterruptedText(TStep step) { return std::string("interrupted during ") + StepName(step); }

TSequenceResult RunSequence(TMyUDP& client, const TSequenceOptions& options, ISequenceObserver& observer) {
    TSequenceResult r;
    const int attempts = options.Retries + 1;
    for (int attempt = 1;; ++attempt) {
        r.Attempts = attempt;
        r.Ok = Attempt(client, options, observer, r);
        if (r.Ok || r.Interrupted || attempt >= attempts || options.Steps.empty()) return r;
        observer.Retry(attempt + 1, attempts,
                       "retry " + std::to_string(attempt) + " of " + std::to_string(options.Retries) + ": " +
                           StepName(*r.FailedStep) + " failed, starting again from the " +
                           StepName(options.Steps.front()) + " step");
    }
}

}  // namespace bootload::update
