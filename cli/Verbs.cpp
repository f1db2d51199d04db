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

// A device verb's steps run after the file's load when one of them needs the
// file; info only loads it and says what it holds.
const std::array<TVerb, 7> Table{{
    {"info", "Read a HEX file and print its line count, range and CRCs", LoadStep, false},
    {"version", "Read the bootloader version", VersionStep, false},
    {"erase", "Erase the controller's program flash", EraseStep, false},
    {"run", "Start the application", RunStep, false},
    {"write", "Write FILE into the controller", WriteStep, false},
    {"verify", "Have the controller confirm FILE by CRC-16", VerifyStep, false},
    {"update", "Version, erase, write, verify and run FILE, stopping at the first failure", update::UpdateSteps, true},
}};

}  // namespace

bool TVerb::TakesFile() const {
    return std::any_of(Steps.begin(), Steps.end(), [](TStep step) { return update::StepKind(step).NeedsFile; });
}

bool TVerb::Device() const {
    return std::any_of(Steps.begin(), Steps.end(), [](TStep step) { return update::StepKind(step).Command; });
}

std::span<const TVerb> Verbs() { return Table; }

const TVerb* FindVerb(std::string_view name) {
    const auto it = std::find_if(Table.begin(), Table.end(), [name](const TVerb& v) { return v.Name == name; });
    return it == Table.end() ? nullptr : &*it;
}

}  // namespace bootload::cli
