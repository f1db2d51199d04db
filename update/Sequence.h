// A run of steps against one controller, stopping at the first failure and,
// when retries are allowed, starting again from its first step: the whole
// update (version, erase, write, verify, run) or a single step.
//
// Each step passes through one place (RunSequence's loop), where checks
// before the first datagram or a request to stop between steps can be
// added as further fields of SequenceOptions.
#pragma once

#include <array>
#include <atomic>
#include <optional>
#include <span>
#include <string>

#include "update/ClientLink.h"
#include "update/Events.h"
#include "update/Step.h"

namespace bootload::update {

// The steps of an update with the file loaded, in their order.
inline constexpr std::array<StepId, 5> UpdateSteps{StepId::Version, StepId::Erase, StepId::Write, StepId::Verify,
                                                   StepId::Run};
// The same for a controller that may hold the file already: the check after
// the version decides whether the erase, write and verify run.
inline constexpr std::array<StepId, 6> UpdateStepsSkippingCurrent{StepId::Version, StepId::Check,  StepId::Erase,
                                                                  StepId::Write,   StepId::Verify, StepId::Run};

struct SequenceOptions {
    std::span<const StepId> Steps = UpdateSteps;
    int Retries = 0;  // further attempts after a failed one
    // The operator's request to stop (the same flag as the client's
    // ClientOptions::Stop): no step starts after it, no retry follows, and
    // the step under way ends with its exchange. Not owned; none: never.
    const std::atomic<bool>* Stop = nullptr;
};

struct SequenceResult {
    bool Ok = false;
    std::optional<StepId> FailedStep;  // the step that failed last; none when Ok
    std::string Reason;                // its reason
    std::string Version;               // the bootloader's version, when a version step read it
    int Attempts = 0;                  // passes over the steps, the first included
    bool Interrupted = false;          // stopped at the operator's request; FailedStep: the step under way
    bool Current = false;  // the last attempt's check found the file in the flash (its erase, write, verify spared)
    bool Changed = false;  // an erase or a write was asked of the controller, in any attempt
};

// "interrupted during write".
std::string InterruptedText(StepId step);

// Runs the steps through the client's link; every step's end, the write's
// progress, a retry and a stop are told as the controller's events.
SequenceResult RunSequence(ClientLink& link, const SequenceOptions& options, const ControllerEvents& events);

}  // namespace bootload::update
