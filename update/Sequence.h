// A run of steps against one controller, stopping at the first failure and,
// when retries are allowed, starting again from its first step: the whole
// update (version, erase, write, verify, run) or a single step.
//
// Each step passes through one place (RunSequence's loop), where checks
// before the first datagram or a request to stop between steps can be
// added as further fields of TSequenceOptions.
#pragma once

#include <array>
#include <atomic>
#include <optional>
#include <span>
#include <string>

#include "update/Step.h"

namespace bootload::update {

// The steps of an update with the file loaded, in their order.
inline constexpr std::array<TStep, 5> UpdateSteps{TStep::Version, TStep::Erase, TStep::Write, TStep::Verify,
                                                  TStep::Run};

// What the front end hears while the steps run (on the running thread).
class ISequenceObserver {
public:
    virtual ~ISequenceObserver() = default;
    virtual void StepDone(const TStepResult& result) = 0;
    virtual void Progress(const TProgress&) {}
    // The run starts again: attempt of attempts; text says why, for the log.
    virtual void Retry(int /*attempt*/, int /*attempts*/, const std::string& /*text*/) {}
    // The run stopped at the operator's request while step was under way (or
    // was to start next); text is its log line, "interrupted during write".
    virtual void Interrupted(TStep /*step*/, const std::string& /*text*/) {}
};

struct TSequenceOptions {
    std::span<const TStep> Steps = UpdateSteps;
    int Retries = 0;  // further attempts after a failed one
    // The operator's request to stop (the same flag as the client's
    // TClientOptions::Stop): no step starts after it, no retry follows, and
    // the step under way ends with its exchange. Not owned; none: never.
    const std::atomic<bool>* Stop = nullptr;
};

struct TSequenceResult {
    bool Ok = false;
    std::optional<TStep> FailedStep;  // the step that failed last; none when Ok
    std::string Reason;               // its reason
    std::string Version;              // the bootloader's version, when a version step read it
    int Attempts = 0;                 // passes over the steps, the first included
    bool Interrupted = false;         // stopped at the operator's request; FailedStep: the step under way
};

// "interrupted during write".
std::string InterruptedText(TStep step);

TSequenceResult RunSequence(TMyUDP& client, const TSequenceOptions& options, ISequenceObserver& observer);

}  // namespace bootload::update
