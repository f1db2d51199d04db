#include "cli/Events.h"

namespace bootload::cli {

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
