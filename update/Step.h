// The steps of a firmware update and what each one is. The window runs them
// one per button, the command line one per verb or as a whole update
// (update/Sequence.h), each through the client's link (update/ClientLink.h).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "protocol/HoldsRanges.h"
#include "protocol/UMyUDP.h"

namespace bootload::update {

// Check asks, changing nothing, whether the flash already holds what an
// update with the file would leave (protocol/HoldsRanges.h).
enum class StepId { Load, Version, Check, Erase, Write, Verify, Run };

// How far the write has come: Done of Total lines of the file.
struct StepProgress {
    std::int32_t Done = 0;
    std::int32_t Total = 0;
};
using ProgressSink = std::function<void(const StepProgress&)>;

// What a step is given besides the client and its loaded file.
struct StepInput {
    // The check: what it may ask about the file, made once for a run (none:
    // nothing to ask about, never current).
    const HoldsPlan* Holds = nullptr;
};

// What a step read, for its log line.
struct StepOutput {
    std::string Version;     // version: the bootloader's "MAJOR.MINOR"
    std::uint16_t Crc = 0;   // verify: the CRC-16 of the file's flash range
    std::uint16_t Crc2 = 0;  // verify: the CRC-16 over the raw bytes of every line
    std::int32_t Lines = 0;  // load: the lines read
    std::string File;        // load: the file's name as given
    std::string Reason;      // a step that words its own failure (the check: which range differed and how)
    std::string Note;        // a line of our own logged right after the step's line (empty: none)
};

// How a step went.
struct StepResult {
    StepId Step = StepId::Load;
    bool Ok = false;
    std::string Line;       // the window's log line (without the time stamp)
    std::string Reason;     // why it failed, in plain words (empty when it succeeded)
    int PacketsResent = 0;  // program packets sent again during the step
    StepOutput Output;
};

// One kind of step.
struct StepInfo {
    StepId Step;
    const char* Name;  // as scripts see it: "load", "version", ...
    bool NeedsFile;    // reads the loaded file
    bool Repeatable;   // running it again does no harm (a second write or run is not so)
    // The client's command; null for the load, which reads the file, not the controller.
    bool (*Command)(TMyUDP& client, const StepInput& in, StepOutput& out);
    // The window's line for the step's outcome.
    std::string (*Line)(bool ok, const StepOutput& out);
};

// Every step, in the order of an update.
std::span<const StepInfo> StepKinds();
const StepInfo& StepKind(StepId step);
const char* StepName(StepId step);
// True when one of the steps reads the loaded file.
bool NeedsFile(std::span<const StepId> steps);

// The result of a step that could not be run at all (no client): failed,
// with the line the window logs for it and the reason given.
StepResult StepNotRun(StepId step, const std::string& reason);

}  // namespace bootload::update
