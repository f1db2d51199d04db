// The command line's outputs of a run (log lines, JSON, the live view, the
// log file, the summary table), each fed with the run's events.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "update/Events.h"

namespace bootload::cli {

using update::TClock;
using update::TControllerResult;
using update::TEvent;

// The steps of an update, with the names scripts see.
using update::StepName;
using update::TStep;

// An output of the run. Events arrive one at a time (the hub serialises them).
class IEventSink {
public:
    virtual ~IEventSink() = default;
    virtual void OnEvent(const TEvent& e) = 0;
    // After the last controller.
    virtual void OnFinish(const std::vector<TControllerResult>&) {}
};

// A status display that must step aside while lines are written.
class IStatusView : public IEventSink {
public:
    virtual void Hide() = 0;
    virtual void Show() = 0;
};

// Hands every event to each output in turn, one event at a time, whatever
// thread raises it. A status view is hidden while the others write.
class TEventHub {
public:
    void Add(IEventSink* sink) { FSinks.push_back(sink); }
    void SetView(IStatusView* view) { FView = view; }
    void Emit(const TEvent& e);
    void Finish(const std::vector<TControllerResult>& results);
    // The events' entry as a callback, for the code that raises them.
    std::function<void(const TEvent&)> Callback() {
        return [this](const TEvent& e) { Emit(e); };
    }

private:
    std::mutex FMutex;
    std::vector<IEventSink*> FSinks;
    IStatusView* FView = nullptr;
};

}  // namespace bootload::cli
