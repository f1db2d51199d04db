// The verbs of the command line, one table: each verb's name, its help text
// and the steps it runs; whether it takes FILE and talks to controllers
// follows from its steps.
#pragma once

#include <span>
#include <string_view>

#include "update/Step.h"

namespace bootload::cli {

struct Verb {
    std::string_view Name;
    std::string_view Help;
    std::span<const update::StepId>
        Steps;         // the load itself for info; else the controller's steps, after the load when one needs FILE
    bool WholeUpdate;  // the update: --retries and --skip-current apply
    bool Ranges;       // takes RANGE... and asks every address of them for its version (scan)

    // FILE is read first: a step of the verb needs it.
    bool TakesFile() const;
    // The verb talks to controllers (info only reads the file).
    bool Device() const;
};

// Lists the history (cli/HistoryList.h): no step, no file, HOST... after it.
inline constexpr std::string_view HistoryVerb = "history";

// Every verb, in the order of the help text.
std::span<const Verb> Verbs();
// The verb of that name; null when there is none.
const Verb* FindVerb(std::string_view name);

}  // namespace bootload::cli
