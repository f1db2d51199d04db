/*
 * Passes a run's notifications to the sinks in the order they were added. Each handler holds the
 * mutex throughout its calls, so a sink must not call back into the hub.
 */
#include "cli/EventHub.h"

namespace bootload::cli {

void EventHub::OnBegin() {
    std::lock_guard lock(FMutex);
    for (update::EventSink* s : FSinks) s->OnBegin();
}

void EventHub::OnEvent(const Event& e) {
    std::lock_guard lock(FMutex);
    // Progress only moves the view; anything else may write lines.
    const bool writes = e.Kind != Event::Progress;
    if (FView && writes) FView->Hide();
    for (update::EventSink* s : FSinks) s->OnEvent(e);
    if (FView) {
        // The view takes in the event while still hidden, so that Show comes after its state is up
        // to date.
        FView->OnEvent(e);
        if (writes) FView->Show();
    }
}

void EventHub::OnResult(const ControllerResult& result) {
    std::lock_guard lock(FMutex);
    for (update::EventSink* s : FSinks) s->OnResult(result);
}

void EventHub::OnFinish(const std::vector<ControllerResult>& results) {
    std::lock_guard lock(FMutex);
    // No Show follows, so the view stays out of the way of the final output.
    if (FView) FView->Hide();
    for (update::EventSink* s : FSinks) s->OnFinish(results);
}

void EventHub::OnWarning(const std::string& text) {
    std::lock_guard lock(FMutex);
    if (FView) FView->Hide();
    for (update::EventSink* s : FSinks) s->OnWarning(text);
}

}  // namespace bootload::cli
