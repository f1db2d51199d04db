// The verbs of the command line, one table: each verb's name, its help text,
// the steps it runs and its command (cli/Command.h: its options, checks,
// help and run); whether it takes FILE and talks to controllers follows
// from its steps. A new verb is its command's file and one row here.
#pragma once

#include <span>
#include <string_view>

#include "update/Step.h"

namespace bootload::cli {

class Command;

struct Verb {
    std::string_view Name;
    std::string_view Help;
    std::span<const update::StepId>
        Steps;            // the load itself for info; else the controller's steps, after the load when one needs FILE
    bool WholeUpdate;     // the update: --retries and --skip-current apply
    bool Ranges;          // takes RANGE... and asks every address of them for its version (scan)
    const Command* Does;  // its options, checks, help and run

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
