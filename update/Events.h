// What happens to each controller during a run, as events, how each
// controller fared, and the sink that hears both: the one way a run reports
// to the front ends. Every output (log lines, JSON, the live view, the log
// file, the fleet window's table) is fed from it.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "update/Step.h"

namespace bootload::update {

using Clock = std::chrono::system_clock;

struct Event {
    enum EventKind {
        Begin,      // the controller's turn starts
        Line,       // a log line: Text (the client's reports, the open line)
        StepEnd,    // a step ended: Step, Ok, Text (the window's line), Reason when it failed
        Progress,   // the write moved: Done of Total lines
        Retry,      // the update starts again: Attempt of Attempts, Text
        End,        // the controller's turn is over
        BindError,  // the controller's local socket could not be bound: Text says why; nothing was sent
        Note,       // a remark for the operator, no log line: Text
    };
    EventKind Kind = Line;
    std::string Controller;  // the address as given
    Clock::time_point Time = Clock::now();
    std::string Text;
    StepId Step = StepId::Load;
    bool Ok = false;
    std::string Reason;
    std::string Version;  // a version step that succeeded: the bootloader's version
    std::int32_t Done = 0;
    std::int32_t Total = 0;
    int Attempt = 0;
    int Attempts = 0;
    int Resent = 0;  // a step's end: program packets sent again during the step

    // A progress event's share of the file in whole percent, rounded; -1 when Total is not positive.
    int Percent() const { return Total > 0 ? static_cast<int>(std::lround(100.0 * Done / Total)) : -1; }
};

// How one controller fared.
struct ControllerResult {
    std::string Address;
    std::string Version;  // empty when it was never read
    bool Ok = false;
    std::optional<StepId> FailedStep;
    std::string Reason;
    double Seconds = 0;
    int PacketsResent = 0;
    bool BindFailed = false;
    int Attempts = 0;  // passes over the steps (1 without retries; 0 when none began)
    // Stopped at the operator's request before it was done: not asked at all,
    // or left between requests (Reason says during which step).
    bool Interrupted = false;
    // Found to hold the file already (an update that checked first): spared
    // the erase, write and verify; with Ok, the result "current".
    bool Current = false;
    bool Changed = false;  // an erase or a write was asked of it (its flash may differ from before)
    // The run's file's data lines in the boot flash, which no verify can
    // confirm; none when the run's steps read no file.
    std::optional<std::int32_t> UnverifiedLines;
};

// "ok", "current", "failed" or "interrupted": the result as the JSON and the
// history give it.
const char* ResultName(const ControllerResult& r);

// Hears a run. Events come from the run's threads, several at once when
// controllers run side by side: a sink that needs them one at a time
// orders them itself.
class EventSink {
public:
    virtual ~EventSink() = default;
    // The run goes ahead: its checks passed and nothing has been sent yet.
    virtual void OnBegin() {}
    virtual void OnEvent(const Event& e) = 0;
    // A controller's turn is over: after its End event, or alone for a
    // controller that was never begun or could not be asked.
    virtual void OnResult(const ControllerResult&) {}
    // After the last controller: every result, in the controllers' order.
    virtual void OnFinish(const std::vector<ControllerResult>&) {}
    // Something went wrong beside the controllers that changes nothing of
    // their results (the history could not be written; fewer controllers run
    // at once than asked): the text says what. Said once, from any thread.
    virtual void OnWarning(const std::string&) {}
};

// One controller's events, made with its name and handed to a sink.
class ControllerEvents {
public:
    ControllerEvents(EventSink& sink, std::string controller) : sink_(sink), controller_(std::move(controller)) {}

    Event Make(Event::EventKind kind) const;
    void Send(const Event& e) const { sink_.OnEvent(e); }
    void Send(Event::EventKind kind) const { Send(Make(kind)); }
    void Line(const std::string& text) const;
    // The step's line, then its note (when it has one) as a line of its own.
    void StepEnd(const StepResult& result) const;
    void Progress(const StepProgress& p) const;
    void Retry(int attempt, int attempts, const std::string& text) const;
    void BindError(const std::string& why) const;
    void Note(const std::string& text) const;

private:
    EventSink& sink_;
    std::string controller_;
};

}  // namespace bootload::update
