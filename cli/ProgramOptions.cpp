/*
 * Declares the program-wide options on the parser and binds each one to a field of the invocation,
 * which parsing then fills. The parser keeps references to those fields, so the invocation must
 * live at least until parsing is over. Numeric options take their limits from two local helpers:
 * range makes the check that refuses a value, bounded puts the limits into the help text.
 */
#include "cli/ProgramOptions.h"

#include <charconv>
#include <string>

#include "protocol/Timing.h"
#include "update/RunChecks.h"

namespace bootload::cli {

void AddProgramOptions(CLI::App& app, Invocation& in) {
    // Must be set before --local-port is declared: capture_default_str copies the value the field
    // has at that moment into the help.
    in.Device.Client.LocalPort = 6234;
    // Ranges are said in the options' own words, without the parser's type names.
    const auto range = [](int low, int high) {
        // An empty string means the value is accepted; any other text is the error shown to the
        // user. The bounds are captured by value because the validator lives on in the parser
        // after this function has returned.
        return CLI::Validator(
            [low, high](const std::string& text) -> std::string {
                int value = 0;
                const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
                // All the text must be used up, so "80x" is refused although 80 was read. "70000"
                // reads well but fails a limit of 65535, and a number too large for int is refused
                // through the error code.
                if (error == std::errc() && end == text.data() + text.size() && value >= low && value <= high)
                    return {};
                return text + " is not a whole number from " + std::to_string(low) + " to " + std::to_string(high);
            },
            "");
    };
    // One address per --ip: a word after it is the verb, not a further address.
    app.add_option("--ip", in.Device.Ips, "Controller address (IPv4 or host name); may be given several times")
        ->type_name("HOST")
        ->allow_extra_args(false);
    // Kept apart from the --ip list: nothing is read or merged while the options are declared.
    app.add_option("--hosts", in.Device.HostsFile, "File of controller addresses, one a line (# comments, blank lines)")
        ->type_name("FILE");
    app.add_option("--bind", in.Device.Client.LocalAddress, "Local IPv4 address to bind (default: all)")
        ->type_name("ADDR")
        ->capture_default_str();
    // Starts at 1, while --local-port also takes 0, which asks for any free port.
    app.add_option("--port", in.Device.Port, "Controllers' UDP port, 1 to 65535")
        ->type_name("N")
        ->capture_default_str()
        ->check(range(1, 65535));
    app.add_option("--local-port", in.Device.Client.LocalPort,
                   "Local UDP port, 0 to 65535 (0: any free port; several controllers always use "
                   "free ports)")
        ->type_name("N")
        ->capture_default_str()
        ->check(range(0, 65535));
    // The help and the check both use update::MaxParallel, so they change together.
    app.add_option("--parallel", in.Device.Parallel,
                   "At most N controllers at once, 1 to " + std::to_string(update::MaxParallel) +
                       " (scan ignores it: see --rate)")
        ->type_name("N")
        ->capture_default_str()
        ->check(range(1, update::MaxParallel));
    // "TEXT LOW to HIGH": an option's help with its bounds.
    const auto bounded = [](std::string text, int low, int high) {
        // The text is taken by value and extended: a text ending in ", " with the limits 0 and 5
        // ends in ", 0 to 5".
        return text.append(std::to_string(low)).append(" to ").append(std::to_string(high));
    };
    // The limits are passed twice, to bounded for the help and to range for the check. Change both
    // together, or the help will promise values that are refused.
    app.add_option("--rate", in.Device.Rate,
                   bounded("scan: send N requests a second (asks again included), ", Timing.ScanRateLowest,
                           Timing.ScanRateHighest))
        ->type_name("N")
        ->capture_default_str()
        ->check(range(Timing.ScanRateLowest, Timing.ScanRateHighest));
    app.add_option("--tries", in.Device.Tries,
                   bounded("scan: ask an address that does not answer up to N times within its 2 s wait, ",
                           Timing.ScanTriesLowest, Timing.ScanTriesHighest))
        ->type_name("N")
        ->capture_default_str()
        ->check(range(Timing.ScanTriesLowest, Timing.ScanTriesHighest));
    // Counts the further starts, not all of them: 2 allows three passes at most, and 0 allows just
    // the first.
    app.add_option("--retries", in.Device.Retries,
                   bounded("update: start again from the version step up to N more times, ", 0, update::MaxRetries))
        ->type_name("N")
        ->capture_default_str()
        ->check(range(0, update::MaxRetries));
    app.add_flag("--skip-current", in.Device.SkipCurrent,
                 "update: a controller whose flash already holds FILE (its range in three parts cut at "
                 "random and the erased rest confirmed by CRC-16, a request with a wrong CRC refused) is only started, "
                 "result current; never for a file with lines in the boot flash");
    app.add_option("--log", in.Device.LogFile,
                   "Append every run to FILE (UTF-8): a header line, the time-stamped lines, "
                   "the summary")
        ->type_name("FILE");
    app.add_option("--failed", in.Device.FailedFile,
                   "Write the addresses that failed or were interrupted to FILE, one a line (for --hosts FILE)")
        ->type_name("FILE");
    // Goes into the scan's own settings, unlike the other file options here, which belong to the
    // device settings.
    app.add_option("--hosts-out", in.Scan.HostsOut,
                   "scan: write the addresses that answered to FILE, as --hosts reads (left as it was when none did)")
        ->type_name("FILE");
    // The option's pointer is kept because --no-history names it as its opposite; this declaration
    // therefore has to come first.
    auto* historyFile = app.add_option("--history", in.Device.HistoryFile,
                                       "Record the run in FILE (SQLite), or list it with the history verb "
                                       "(default: $XDG_STATE_HOME/bootload/history.sqlite)")
                            ->type_name("FILE");
    // Giving both options is a parse error, so a run is never told to record and not to record at
    // once.
    app.add_flag("--no-history", in.Device.NoHistory, "Record nothing of the run")->excludes(historyFile);
    app.add_flag("--allow-no-eof", in.Device.AllowNoEndRecord,
                 "Write or verify a FILE whose last record is no end-of-file record (refused otherwise)");
    app.add_flag("--json", in.Output.Json, "JSON Lines on standard output instead of log lines and the summary");
    // Stored with the client's settings, beside the local address and port.
    app.add_flag("--fast", in.Device.Client.Fast,
                 "Wake the moment an answer arrives and skip the pause between packets (same bytes on the wire)");
}

}  // namespace bootload::cli
