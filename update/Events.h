// What happens to each controller during a run, as events, and how each
// controller fared: every front end's outputs (log lines, JSON, the live
// view, the log file, the fleet window's table) are fed from them.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "update/Step.h"

namespace bootload::update {

using TClock = std::chrono::system_clock;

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
    std::string Version;  // a version step that succeeded: the bootloader's version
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
    int Attempts = 0;  // passes over the steps (1 without retries; 0 when none began)
    // Stopped at the operator's request before it was done: not asked at all,
    // or left between requests (Reason says during which step).
    bool Interrupted = false;
};

}  // namespace bootload::update
