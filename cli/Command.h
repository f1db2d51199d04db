// A verb of the command line as one object: its own operands and options,
// the program's options it uses and those it refuses, its help (exit codes,
// an example) and its run. Each row of the verbs table (cli/Verbs.h) names
// its command; main builds the parser from the table and dispatches once.
// A new verb is one file here, with its command, and one row in the table.
#pragma once

#include <CLI/CLI.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Commands.h"
#include "cli/HistoryList.h"
#include "cli/Scan.h"

namespace bootload::cli {

struct Verb;

// Everything the command line gave, as the parser fills it.
struct Invocation {
    DeviceOptions Device;
    OutputOptions Output;
    ScanArguments Scan;
    HistoryArguments History;
    std::string File;             // FILE of a verb that takes one
    std::set<std::string> Given;  // the program's options given, by their long name ("--log")

    bool Has(std::string_view option) const { return Given.count(std::string(option)) > 0; }
};

// An option of the program's that a verb refuses, and what it says then
// ("--log does not apply to info"); Applies, when set, says whether the
// option as given counts (a value that changes nothing, --retries 0, does not).
struct OptionRefusal {
    std::string_view Option;
    std::string Text;
    bool (*Applies)(const Invocation&) = nullptr;
};

class Command {
public:
    virtual ~Command() = default;
    // Adds the verb's own operands and options to its subcommand.
    virtual void Declare(const Verb& verb, CLI::App& sub, Invocation& in) const = 0;
    // Its operands as the list of verbs names them: " FILE", " RANGE...", "".
    virtual std::string Operands(const Verb& verb) const = 0;
    // The program's options, given before or after the verb, that it uses;
    // its help lists them in the program's order.
    virtual std::set<std::string_view> Uses(const Verb& verb) const = 0;
    // Those it refuses, in the order they are checked; any other is accepted
    // and changes nothing.
    virtual std::vector<OptionRefusal> Refuses(const Verb& verb) const = 0;
    // Its exit codes, one a line: "  0    ...".
    virtual std::string ExitCodes(const Verb& verb) const = 0;
    // One command line that uses it.
    virtual std::string Example(const Verb& verb) const = 0;
    // Runs it; the program's exit status.
    virtual int Run(const Verb& verb, Invocation& in) const = 0;
};

// The commands the table's rows name, each in its own file.
const Command& InfoCommand();     // cli/InfoCommand.cpp
const Command& DeviceCommand();   // cli/DeviceCommand.cpp: version, erase, run, write, verify, check, update
const Command& ScanCommand();     // cli/ScanCommand.cpp
const Command& HistoryCommand();  // cli/HistoryCommand.cpp

// --hosts-out, --rate and --tries: a scan's only, refused by every other verb.
std::vector<OptionRefusal> ScanOnlyRefusals();

// The text of the first option given that the verb refuses; empty when none.
std::string RefusedOption(const Verb& verb, const Invocation& in);

// The end of a verb's help: the program's options it uses, laid out as the
// program's help lays them out, its exit codes and its example.
std::string VerbFooter(const Verb& verb, const CLI::App& program);

}  // namespace bootload::cli
