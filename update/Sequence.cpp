#include "update/Sequence.h"

namespace bootload::update {

namespace {

// One pass over the steps; false at the first failure.
bool Attempt(TMyUDP& client, const TSequenceOptions& options, ISequenceObserver& observer, TSequenceResult& r) {
    const TProgressSink progress = [&observer](const TProgress& p) { observer.Progress(p); };
    for (const TStep step : options.Steps) {
        const TStepResult result = RunStep(client, step, progress);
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

TSequenceResult RunSequence(TMyUDP& client, const TSequenceOptions& options, ISequenceObserver& observer) {
    TSequenceResult r;
    const int attempts = options.Retries + 1;
    for (int attempt = 1;; ++attempt) {
        r.Ok = Attempt(client, options, observer, r);
        if (r.Ok || attempt >= attempts || options.Steps.empty()) return r;
        observer.Retry(attempt + 1, attempts,
                       "retry " + std::to_string(attempt) + " of " + std::to_string(options.Retries) + ": " +
                           StepName(*r.FailedStep) + " failed, starting again from the " +
                           StepName(options.Steps.front()) + " step");
    }
}

}  // namespace bootload::update
