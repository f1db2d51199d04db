// What happens to each controller during a run, as events: the front end's
// outputs (log lines, JSON, the live view, the log file) are all fed from them.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "update/Step.h"

namespace bootload::cli {

using TClock = std::chrono::system_clock;

// The steps of an update, with the names scripts see.
using update::StepName;
using update::TStep;

struct TEvent {
    enum TKind {
        Begin,     // the controller's turn starts
        Line,      // a log line: Text (the client's reports, the open line)
        StepEnd,   // a step ended: Step, Ok, Text (the window's line), Reason when it failed
        Progress,  // the write moved: Done of Total lines
        Retry,     // the update starts again: Attempt of Attempts, Text
        End,       // the controller's turn is over
    };
    TKind Kind = Line;
    std::string Controller;  // the address as given
    TClock::time_point Time = TClock::now();
    std::string Text;
    TStep Step = TStep::Load;
    bool Ok = false;
    std::string Reason;
    std::int32_t Done = 0;
    std::int32_t Total = 0;
    int Attempt = 0;
    int Attempts = 0;

    // A progress event's share of the file in whole percent, rounded; -1 when Total is not positive.
    int Percent() const { return Total > 0 ? static_cast<int>(std::lround(100.0 * Done / Total)) : -1; }
};

// How one controller fared.
struct TControllerResult {
    std::string Address;
    std::string Version;  // empty when it was never read
    bool Ok = false;
    std::optional<TStep> FailedStep;
    std::string Reason;
    double Seconds = 0;
    int PacketsResent = 0;
    bool BindFailed = false;
};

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
