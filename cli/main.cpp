// bootload: the command-line front end of the firmware update tool.
#include <CLI/CLI.hpp>
#include <clocale>
#include <cstdio>
#include <exception>

#include "cli/Commands.h"
#include "cli/Verbs.h"

using namespace bootload;
using namespace bootload::cli;

namespace {

int Run(int argc, char** argv) {
    CLI::App app{"bootload: replaces the firmware of network-attached controllers through their UDP bootloader."};
    app.require_subcommand(1, 1);
    app.fallthrough();
    // Options begin with "-" on every platform; "/..." is a path, also on Windows.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", std::string("bootload ") + BOOTLOAD_FILE_VERSION);

    TDeviceOptions dev;
    TOutputOptions out;
    dev.Client.LocalPort = 6234;
    std::string file;
    app.add_option("--ip", dev.Ips, "Controller address (IPv4 or host name); may be given several times");
    app.add_option("--hosts", dev.HostsFile, "File of controller addresses, one a line (# comments, blank lines)");
    app.add_option("--bind", dev.Client.LocalAddress, "Local IPv4 address to bind (default: all)")
        ->capture_default_str();
    app.add_option("--port", dev.Port, "Controllers' UDP port")->capture_default_str()->check(CLI::Range(1, 65535));
    auto* localPort = app.add_option("--local-port", dev.Client.LocalPort,
                                     "Local UDP port (0: any free port; several controllers always use free ports)")
                          ->capture_default_str()
                          ->check(CLI::Range(0, 65535));
    app.add_option("--parallel", dev.Parallel, "At most N controllers at once")
        ->capture_default_str()
        ->check(CLI::Range(1, 1024));
    app.add_option("--retries", dev.Retries, "update: start again from the version step up to N more times")
        ->capture_default_str()
        ->check(CLI::Range(0, 100));
    app.add_option("--log", dev.LogFile, "Append every time-stamped line to FILE (UTF-8)");
    app.add_flag("--json", out.Json, "JSON Lines on standard output instead of log lines and the summary");
    app.add_flag("--fast", dev.Client.Fast,
                 "Wake the moment an answer arrives and skip the pause between packets (same bytes on the wire)");

    for (const TVerb& verb : Verbs()) {
        auto* sub = app.add_subcommand(std::string(verb.Name), std::string(verb.Help));
        if (verb.TakesFile()) sub->add_option("FILE", file, "Intel HEX file")->required();
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? ExitOk : ExitUsage;
    }

    const TVerb& verb = *FindVerb(app.get_subcommands().front()->get_name());
    if (!verb.Device()) return RunInfo(file, out);
    dev.LocalPortGiven = localPort->count() > 0;
    return RunDevice(verb, file, dev, out);
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        // Nothing the verbs do should end here; say what happened rather than abort.
        std::fprintf(stderr, "bootload: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "bootload: unexpected error\n");
    }
    return ExitFailed;
}
