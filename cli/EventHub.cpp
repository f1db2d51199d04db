#include "cli/EventHub.h"

namespace bootload::cli {

void TEventHub::OnBegin() {
    std::lock_guard lock(FMutex);
    for (update::EventSink* s : FSinks) s->OnBegin();
}

void TEventHub::OnEvent(const TEvent& e) {
    std::lock_guard lock(FMutex);
    // Progress only moves the view; anything else may write lines.
    const bool writes = e.Kind != TEvent::Progress;
    if (FView && writes) FView->Hide();
    for (update::EventSink* s : FSinks) s->OnEvent(e);
    if (FView) {
        FView->OnEvent(e);
        if (writes) FView->Show();
    }
}

void TEventHub::OnResult(const TControllerResult& result) {
    std::lock_guard lock(FMutex);
    for (update::EventSink* s : FSinks) s->OnResult(result);
}

void TEventHub::OnFinish(const std::vector<TControllerResult>& results) {
    std::lock_guard lock(FMutex);
    if (FView) FView->Hide();
    for (update::EventSink* s : FSinks) s->OnFinish(results);
}

void TEventHub::OnWarning(const std::string& text) {
    std::lock_guard lock(FMutex);
    if (FView) FView->Hide();
    for (update::EventSink* s : FSinks) s->OnWarning(text);
}

}  // namespace bootload::cli
