// The command line's outputs of a run (log lines, JSON, the live view, the
// log file, the summary table), each a sink of the run's events, and the hub
// that the run tells and that hands every event to each of them.
#pragma once

#include <mutex>
#include <vector>

#include "update/Events.h"

namespace bootload::cli {

using update::Clock;
using update::ControllerResult;
using update::Event;

// The steps of an update, with the names scripts see.
using update::StepId;
using update::StepName;

// A status display that must step aside while lines are written.
class IStatusView : public update::EventSink {
public:
    virtual void Hide() = 0;
    virtual void Show() = 0;
};

// Hands every event to each output in turn, one event at a time, whatever
// thread raises it. A status view is hidden while the others write.
class EventHub : public update::EventSink {
public:
    void Add(update::EventSink* sink) { FSinks.push_back(sink); }
    void SetView(IStatusView* view) { FView = view; }

    void OnBegin() override;
    void OnEvent(const Event& e) override;
    void OnResult(const ControllerResult& result) override;
    void OnFinish(const std::vector<ControllerResult>& results) override;
    void OnWarning(const std::string& text) override;

private:
    std::mutex FMutex;
    std::vector<update::EventSink*> FSinks;
    IStatusView* FView = nullptr;
};

}  // namespace bootload::cli
