// bootload scan RANGE...: asks every address of the ranges for its
// bootloader version (cli/Scan.h).
#include "cli/Command.h"
#include "cli/Interrupt.h"
#include "cli/Verbs.h"

namespace bootload::cli {

namespace {

// The scan's row in the verb table: it holds no state of its own, and what the parser reads goes
// into the Invocation, from which Run starts RunScan.
class ScanVerb final : public Command {
public:
    void Declare(const Verb&, CLI::App& sub, Invocation& in) const override {
        sub.add_option("RANGE", in.Scan.Ranges, "A.B.C.D, a host name, A.B.C.D/N (N 16..32) or A.B.C.D-E")
            ->type_name("");
    }
    std::string Operands(const Verb&) const override { return " RANGE..."; }
    // --ip and --hosts belong here because RunScan adds their targets to the ranges.
    std::set<std::string_view> Uses(const Verb&) const override {
        return {"--ip",   "--hosts", "--bind",      "--port", "--local-port",
                "--rate", "--tries", "--hosts-out", "--json", "--fast"};
    }
    // --parallel is accepted and changes nothing, so that scripts that give it keep working.
    std::vector<OptionRefusal> Refuses(const Verb&) const override {
        // The test looks at the value, so "--retries 0" passes and "--retries 1" is refused.
        // RunScan makes the same three checks again, with the same messages.
        return {{"--retries", "--retries applies to update only",
                 [](const Invocation& in) { return in.Device.Retries > 0; }},
                {"--skip-current", "--skip-current applies to update only"},
                {"--log", "--log does not apply to scan"}};
    }
    std::string ExitCodes(const Verb&) const override {
        return "  0    at least one address answered\n"
               "  1    none did, or the --hosts-out file could not be written after the scan\n"
               "  2    a bad range (named), a bad hosts file, or a --hosts-out file that cannot be\n"
               "       written\n"
               "  3    the socket could not be bound\n"
               "  130  stopped by Ctrl+C or SIGTERM: what answered so far is listed, and the file\n"
               "       of --hosts-out is left as it was\n";
    }
    std::string Example(const Verb&) const override { return "bootload scan 192.168.0.0/24 --hosts-out plant.txt"; }
    // Has needs the parsed options, so the caller fills in.Given first. Without --local-port,
    // RunScan asks for port 0, which lets the system pick a free one. Stop is set before the scan
    // starts, so that an interrupt ends it with its partial list.
    int Run(const Verb&, Invocation& in) const override {
        in.Device.LocalPortGiven = in.Has("--local-port");
        in.Device.Stop = &StopRequest();
        CatchInterrupts();
        return RunScan(in.Scan, in.Device, in.Output);
    }
};

}  // namespace

// Built on the first call and kept to the program's end, so the verb table can store its address
// during static initialization, whichever file is initialized first.
const Command& ScanCommand() {
    static const ScanVerb command;
    return command;
}

}  // namespace bootload::cli
