/*
 * Holds the fixed table of verbs and answers questions about it. A row ties a name to its steps
 * and to the command object that declares, checks and runs it. The parser's setup goes through
 * Verbs, a typed name is looked up with FindVerb, and TakesFile and Device are worked out from a
 * row's steps, so they cannot disagree with them.
 */
#include "cli/Verbs.h"

#include <algorithm>
#include <array>

#include "cli/Command.h"
#include "update/Sequence.h"

namespace bootload::cli {

namespace {

using update::StepId;

// A row's Steps is a span that only points at its steps, so these arrays must live as long as the
// table; at namespace scope they last for the whole program.
constexpr std::array<StepId, 1> LoadStep{StepId::Load};
constexpr std::array<StepId, 1> VersionStep{StepId::Version};
constexpr std::array<StepId, 1> EraseStep{StepId::Erase};
constexpr std::array<StepId, 1> RunStep{StepId::Run};
constexpr std::array<StepId, 1> WriteStep{StepId::Write};
constexpr std::array<StepId, 1> VerifyStep{StepId::Verify};
constexpr std::array<StepId, 2> CheckSteps{StepId::Version, StepId::Check};

// A device verb's steps run after the file's load when one of them needs the
// file; info only loads it and says what it holds.
// scan sends the version step's request to every address of its ranges;
// history only reads the history file.
const std::array<Verb, 10> Table{{
    {"info", "Read a HEX file and print its line count, range and CRCs", LoadStep, false, false, &InfoCommand()},
    {"version", "Read the bootloader version", VersionStep, false, false, &DeviceCommand()},
    {"erase", "Erase the controller's program flash", EraseStep, false, false, &DeviceCommand()},
    {"run", "Start the application", RunStep, false, false, &DeviceCommand()},
    {"write", "Write FILE into the controller", WriteStep, false, false, &DeviceCommand()},
    {"verify", "Have the controller confirm FILE by CRC-16", VerifyStep, false, false, &DeviceCommand()},
    {"check",
     "Ask, changing nothing, whether the flash already holds FILE as an update would leave it: its range "
     "in three parts cut at random and the erased rest confirmed by CRC-16, a request with a wrong CRC refused (result "
     "current; never for a file with lines in the boot flash)",
     CheckSteps, false, false, &DeviceCommand()},
    {"update", "Version, erase, write, verify and run FILE, stopping at the first failure", update::UpdateSteps, true,
     false, &DeviceCommand()},
    {"scan", "Ask every address of the ranges for its bootloader version and list those that answered", VersionStep,
     false, true, &ScanCommand()},
    {HistoryVerb,
     "List earlier runs, newest first, and each controller's last good firmware",
     {},
     false,
     false,
     &HistoryCommand()},
}};

}  // namespace

bool Verb::TakesFile() const { return update::NeedsFile(Steps); }

// One step that is a command to the controller is enough. history has no steps, so any_of gives
// false for it.
bool Verb::Device() const {
    return std::any_of(Steps.begin(), Steps.end(), [](StepId step) { return update::StepKind(step).Command; });
}

// A view of the table itself, not a copy: references to its rows stay valid while the program
// runs, which the help callbacks in main rely on.
std::span<const Verb> Verbs() { return Table; }

const Verb* FindVerb(std::string_view name) {
    // The match is exact and case-sensitive: "scan" is found, "Scan" gives null, which the caller
    // must check unless the name came from the table.
    const auto it = std::find_if(Table.begin(), Table.end(), [name](const Verb& v) { return v.Name == name; });
    return it == Table.end() ? nullptr : &*it;
}

}  // namespace bootload::cli
