#include "cli/Verbs.h"

#include <algorithm>
#include <array>

#include "update/Sequence.h"

namespace bootload::cli {

namespace {

using update::TStep;

constexpr std::array<TStep, 1> LoadStep{TStep::Load};
constexpr std::array<TStep, 1> VersionStep{TStep::Version};
constexpr std::array<TStep, 1> EraseStep{TStep::Erase};
constexpr std::array<TStep, 1> RunStep{TStep::Run};
constexpr std::array<TStep, 1> WriteStep{TStep::Write};
constexpr std::array<TStep, 1> VerifyStep{TStep::Verify};
constexpr std::array<TStep, 2> CheckSteps{TStep::Version, TStep::Check};

// A device verb's steps run after the file's load when one of them needs the
// file; info only loads it and says what it holds.
// scan sends the version step's request to every address of its ranges;
// history only reads the history file.
const std::array<TVerb, 10> Table{{
    {"info", "Read a HEX file and print its line count, range and CRCs", LoadStep, false, false},
    {"version", "Read the bootloader version", VersionStep, false, false},
    {"erase", "Erase the controller's program flash", EraseStep, false, false},
    {"run", "Start the application", RunStep, false, false},
    {"write", "Write FILE into the controller", WriteStep, false, false},
    {"verify", "Have the controller confirm FILE by CRC-16", VerifyStep, false, false},
    {"check",
     "Ask, changing nothing, whether the flash already holds FILE as an update would leave it: its range "
     "in three parts cut at random and the erased rest confirmed by CRC-16, a request with a wrong CRC refused (result "
     "current; never for a file with lines in the boot flash)",
     CheckSteps, false, false},
    {"update", "Version, erase, write, verify and run FILE, stopping at the first failure", update::UpdateSteps, true,
     false},
    {"scan", "Ask every address of the ranges for its bootloader version and list those that answered", VersionStep,
     false, true},
    {HistoryVerb, "List earlier runs, newest first, and each controller's last good firmware", {}, false, false},
}};

}  // namespace

bool TVerb::TakesFile() const { return update::NeedsFile(Steps); }

bool TVerb::Device() const {
    return std::any_of(Steps.begin(), Steps.end(), [](TStep step) { return update::StepKind(step).Command; });
}

std::span<const TVerb> Verbs() { return Table; }

const TVerb* FindVerb(std::string_view name) {
    const auto it = std::find_if(Table.begin(), Table.end(), [name](const TVerb& v) { return v.Name == name; });
    return it == Table.end() ? nullptr : &*it;
}

}  // namespace bootload::cli
