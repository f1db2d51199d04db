// bootload: the command-line front end of the firmware update tool.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Command.h"
#include "cli/ProgramOptions.h"
#include "cli/Say.h"
#include "cli/Verbs.h"

using namespace bootload;
using namespace bootload::cli;

namespace {

// "info FILE, version, ..., scan RANGE...": every verb, with what it takes.
std::string VerbList() {
    std::string text;
    for (const Verb& verb : Verbs()) {
        if (!text.empty()) text += ", ";
        text.append(verb.Name).append(verb.Does->Operands(verb));
    }
    return text;
}

std::string Footer() {
    return "Verbs: " + VerbList() +
           "\n(bootload help VERB says what one does, with its options, exit codes and an example)\n\n"
           "Exit status: 0 every step succeeded on every controller; 1 a step failed (or the --failed file\n"
           "could not be written after the run); 2 a usage error, or a file, an address or an output file\n"
           "refused before anything was sent; 3 a local port could not be bound (a taken port 6234 gives way\n"
           "to a free one unless --local-port asked for it); 130 stopped by Ctrl+C or SIGTERM (the steps under\n"
           "way end, a scan sends no more and keeps its --hosts-out file, the summary is written; Ctrl+C again\n"
           "quits at once).\n\n"
           "Examples:\n"
           "  bootload --ip 192.168.0.20 update app.hex\n"
           "  bootload --hosts plant.txt --retries 2 --log plant.log --failed again.txt update app.hex\n"
           "  bootload scan 192.168.0.0/24 --hosts-out plant.txt";
}

// "; did you mean \"scan\"?" when word is a verb with a letter or two wrong.
std::string DidYouMean(const std::string& word) {
    const auto distance = [](std::string_view a, std::string_view b) {
        std::vector<std::size_t> row(b.size() + 1);
        for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
        for (std::size_t i = 1; i <= a.size(); ++i) {
            std::size_t diagonal = row[0];
            row[0] = i;
            for (std::size_t j = 1; j <= b.size(); ++j) {
                const std::size_t above = row[j];
                row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
                diagonal = above;
            }
        }
        return row[b.size()];
    };
    for (const Verb& verb : Verbs())
        if (distance(word, verb.Name) <= 2) return "; did you mean \"" + std::string(verb.Name) + "\"?";
    return {};
}

// The command line as the log file's header shows it.
std::string CommandLine(int argc, char** argv) {
    std::string text = "bootload";
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        const bool quote = arg.empty() || arg.find_first_of(" \t\"") != std::string::npos;
        text += quote ? " \"" + arg + "\"" : " " + arg;
    }
    return text;
}

int Run(int argc, char** argv) {
    CLI::App app{"bootload: replaces the firmware of network-attached controllers through their UDP bootloader.",
                 "bootload"};
    app.require_subcommand(1, 1);
    app.fallthrough();
    // Options begin with "-" on every platform; "/..." is a path, also on Windows.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", std::string("bootload ") + BOOTLOAD_FILE_VERSION);
    app.footer(Footer());
    app.get_formatter()->label("SUBCOMMAND", "VERB [FILE]");

    Invocation in;
    AddProgramOptions(app, in);
    // Each verb from its row: its own operands and options, its help ending
    // with the program's options it uses, its exit codes and an example.
    for (const Verb& verb : Verbs()) {
        auto* sub = app.add_subcommand(std::string(verb.Name), std::string(verb.Help));
        sub->group("Verbs");
        verb.Does->Declare(verb, *sub, in);
        sub->footer(std::string());  // not the program's: the verb's own
        sub->footer([&verb, &app] { return VerbFooter(verb, app); });
    }

    if (argc >= 2 && std::strcmp(argv[1], "help") == 0) {
        if (argc == 2) {
            std::fputs(app.help().c_str(), stdout);
            return ExitOk;
        }
        const Verb* verb = argc == 3 ? FindVerb(argv[2]) : nullptr;
        if (verb == nullptr) {
            return Usage("help takes one verb: " + VerbList());
        }
        std::fputs(app.get_subcommand(std::string(verb->Name))->help("bootload").c_str(), stdout);
        return ExitOk;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e) == 0 ? ExitOk : ExitUsage;  // --help, VERB --help, --version
        // A word where the verb belongs that is no verb: say so rather than that the verb is missing.
        const std::vector<std::string> left = app.remaining();
        const bool noVerb = app.get_subcommands().empty() && dynamic_cast<const CLI::RequiredError*>(&e) != nullptr;
        const std::string what = !noVerb ? std::string(e.what())
                                 : !left.empty() && left.front().rfind('-', 0) != 0
                                     ? "unknown verb \"" + left.front() + "\"" + DidYouMean(left.front())
                                     : std::string("no verb given");
        Say(what);
        return Usage("verbs: " + VerbList() + "; bootload --help says more");
    }

    for (const CLI::Option* option : app.get_options())
        if (option->count() > 0) in.Given.insert(option->get_name());
    const Verb& verb = *FindVerb(app.get_subcommands().front()->get_name());
    if (const std::string refused = RefusedOption(verb, in); !refused.empty()) return Usage(refused);
    in.Device.CommandLine = CommandLine(argc, argv);
    return verb.Does->Run(verb, in);
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        // Nothing the verbs do should end here; say what happened rather than abort.
        Say(e.what());
    } catch (...) {
        Say("unexpected error");
    }
    return ExitFailed;
}
