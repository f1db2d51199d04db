#include "cli/Events.h"

namespace bootload::cli {

const char* StepName(TStep step) {
    switch (step) {
        case TStep::Load:
            return "load";
        case TStep::Version:
            return "version";
        case TStep::Erase:
            return "erase";
        case TStep::Write:
            return "write";
        case TStep::Verify:
            return "verify";
        case TStep::Run:
            return "run";
    }
    return "";
}

void TEventHub::Emit(const TEvent& e) {
    std::lock_guard lock(FMutex);
    // Progress only moves the view; anything else may write lines.
    const bool writes = e.Kind != TEvent::Progress;
    if (FView && writes) FView->Hide();
    for (IEventSink* s : FSinks) s->OnEvent(e);
    if (FView) {
        FView->OnEvent(e);
        if (writes) FView->Show();
    }
}

void TEventHub::Finish(const std::vector<TControllerResult>& results) {
    std::lock_guard lock(FMutex);
    if (FView) FView->Hide();
    for (IEventSink* s : FSinks) s->OnFinish(results);
}

}  // namespace bootload::cli
