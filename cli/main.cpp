// bootload: the command-line front end of the firmware update tool.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Commands.h"
#include "cli/HistoryList.h"
#include "cli/Interrupt.h"
#include "cli/Say.h"
#include "cli/Scan.h"
#include "cli/Verbs.h"
#include "update/HistoryPath.h"
#include "update/RunChecks.h"

using namespace bootload;
using namespace bootload::cli;

namespace {

// "info FILE, version, ..., scan RANGE...": every verb, with what it takes.
std::string VerbList() {
    std::string text;
    for (const Verb& verb : Verbs()) {
        if (!text.empty()) text += ", ";
        text += std::string(verb.Name) + (verb.TakesFile()           ? " FILE"
                                          : verb.Ranges              ? " RANGE..."
                                          : verb.Name == HistoryVerb ? " [HOST...]"
                                                                     : "");
    }
    return text;
}

std::string Footer() {
    return "Verbs: " + VerbList() +
           "\n(bootload help VERB says what one does)\n\n"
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

    DeviceOptions dev;
    OutputOptions out;
    ScanArguments scan;
    HistoryArguments history;
    dev.Client.LocalPort = 6234;
    std::string file;
    app.footer(Footer());
    app.get_formatter()->label("SUBCOMMAND", "VERB [FILE]");
    // Ranges are said in the options' own words, without the parser's type names.
    const auto range = [](int low, int high) {
        return CLI::Validator(
            [low, high](const std::string& text) -> std::string {
                int value = 0;
                const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
                if (error == std::errc() && end == text.data() + text.size() && value >= low && value <= high)
                    return {};
                return text + " is not a whole number from " + std::to_string(low) + " to " + std::to_string(high);
            },
            "");
    };
    // One address per --ip: a word after it is the verb, not a further address.
    app.add_option("--ip", dev.Ips, "Controller address (IPv4 or host name); may be given several times")
        ->type_name("HOST")
        ->allow_extra_args(false);
    app.add_option("--hosts", dev.HostsFile, "File of controller addresses, one a line (# comments, blank lines)")
        ->type_name("FILE");
    app.add_option("--bind", dev.Client.LocalAddress, "Local IPv4 address to bind (default: all)")
        ->type_name("ADDR")
        ->capture_default_str();
    app.add_option("--port", dev.Port, "Controllers' UDP port, 1 to 65535")
        ->type_name("N")
        ->capture_default_str()
        ->check(range(1, 65535));
    auto* localPort = app.add_option("--local-port", dev.Client.LocalPort,
                                     "Local UDP port, 0 to 65535 (0: any free port; several controllers always use "
                                     "free ports)")
                          ->type_name("N")
                          ->capture_default_str()
                          ->check(range(0, 65535));
    app.add_option("--parallel", dev.Parallel,
                   "At most N controllers at once, 1 to " + std::to_string(update::MaxParallel) +
                       " (scan ignores it: see --rate)")
        ->type_name("N")
        ->capture_default_str()
        ->check(range(1, update::MaxParallel));
    // "TEXT LOW to HIGH": an option's help with its bounds.
    const auto bounded = [](std::string text, int low, int high) {
        return text.append(std::to_string(low)).append(" to ").append(std::to_string(high));
    };
    auto* rate = app.add_option("--rate", dev.Rate,
                                bounded("scan: send N requests a second (asks again included), ", Timing.ScanRateLowest,
                                        Timing.ScanRateHighest))
                     ->type_name("N")
                     ->capture_default_str()
                     ->check(range(Timing.ScanRateLowest, Timing.ScanRateHighest));
    auto* tries =
        app.add_option("--tries", dev.Tries,
                       bounded("scan: ask an address that does not answer up to N times within its 2 s wait, ",
                               Timing.ScanTriesLowest, Timing.ScanTriesHighest))
            ->type_name("N")
            ->capture_default_str()
            ->check(range(Timing.ScanTriesLowest, Timing.ScanTriesHighest));
    app.add_option("--retries", dev.Retries,
                   bounded("update: start again from the version step up to N more times, ", 0, update::MaxRetries))
        ->type_name("N")
        ->capture_default_str()
        ->check(range(0, update::MaxRetries));
    app.add_flag("--skip-current", dev.SkipCurrent,
                 "update: a controller whose flash already holds FILE (its range in three parts cut at "
                 "random and the erased rest confirmed by CRC-16, a request with a wrong CRC refused) is only started, "
                 "result current; never for a file with lines in the boot flash");
    app.add_option("--log", dev.LogFile,
                   "Append every run to FILE (UTF-8): a header line, the time-stamped lines, "
                   "the summary")
        ->type_name("FILE");
    app.add_option("--failed", dev.FailedFile,
                   "Write the addresses that failed or were interrupted to FILE, one a line (for --hosts FILE)")
        ->type_name("FILE");
    app.add_option("--hosts-out", scan.HostsOut,
                   "scan: write the addresses that answered to FILE, as --hosts reads (left as it was when none did)")
        ->type_name("FILE");
    auto* historyFile = app.add_option("--history", dev.HistoryFile,
                                       "Record the run in FILE (SQLite), or list it with the history verb "
                                       "(default: $XDG_STATE_HOME/bootload/history.sqlite)")
                            ->type_name("FILE");
    app.add_flag("--no-history", dev.NoHistory, "Record nothing of the run")->excludes(historyFile);
    app.add_flag("--allow-no-eof", dev.AllowNoEndRecord,
                 "Write or verify a FILE whose last record is no end-of-file record (refused otherwise)");
    app.add_flag("--json", out.Json, "JSON Lines on standard output instead of log lines and the summary");
    app.add_flag("--fast", dev.Client.Fast,
                 "Wake the moment an answer arrives and skip the pause between packets (same bytes on the wire)");

    for (const Verb& verb : Verbs()) {
        auto* sub = app.add_subcommand(std::string(verb.Name), std::string(verb.Help));
        sub->group("Verbs");
        if (verb.TakesFile()) sub->add_option("FILE", file, "Intel HEX file")->type_name("")->required();
        if (verb.Ranges)
            sub->add_option("RANGE", scan.Ranges, "A.B.C.D, a host name, A.B.C.D/N (N 16..32) or A.B.C.D-E")
                ->type_name("");
        if (verb.Name == HistoryVerb) {
            sub->add_option("HOST", history.Hosts, "Only these controllers (as given to --ip or --hosts)")
                ->type_name("");
            sub->add_option("--since", history.Since, "Only runs since DATE (YYYY-MM-DD, UTC) or an ISO 8601 time")
                ->type_name("DATE");
        }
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
        std::fputs(app.get_subcommand(std::string(verb->Name))->help().c_str(), stdout);
        return ExitOk;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e) == 0 ? ExitOk : ExitUsage;  // --help, --version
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

    const Verb& verb = *FindVerb(app.get_subcommands().front()->get_name());
    if (!verb.Ranges && !scan.HostsOut.empty()) return Usage("--hosts-out applies to scan only");
    if (!verb.Ranges && rate->count() > 0) return Usage("--rate applies to scan only");
    if (!verb.Ranges && tries->count() > 0) return Usage("--tries applies to scan only");
    if (verb.Name == HistoryVerb) {
        if (dev.NoHistory) return Usage("--no-history does not apply to history");
        if (!dev.LogFile.empty()) return Usage("--log does not apply to history");
        const update::HistoryPlace place = update::HistoryPlaceOf(dev.HistoryFile);
        if (!place.Problem.empty()) {
            std::string text = "history: ";
            return Usage(text.append(place.Problem).append("; pass --history FILE"));
        }
        history.File = place.Path;
        return RunHistory(history, out);
    }
    if (!verb.Device() && !dev.HistoryFile.empty()) {
        std::string text = "--history does not apply to ";
        return Usage(text.append(verb.Name));
    }
    if (!verb.Device()) {
        if (!dev.LogFile.empty()) return Usage("--log does not apply to info");
        return RunInfo(file, out);
    }
    dev.LocalPortGiven = localPort->count() > 0;
    dev.Stop = &StopRequest();
    CatchInterrupts();
    if (verb.Ranges) return RunScan(scan, dev, out);
    dev.CommandLine = CommandLine(argc, argv);
    return RunDevice(verb, file, dev, out);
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
