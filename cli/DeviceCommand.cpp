// The verbs that talk to controllers (version, erase, run, write, verify,
// check, update): one command, a row each in the verbs table. They differ
// in their steps, which say whether FILE is read and which options apply.
#include "cli/Command.h"
#include "cli/Interrupt.h"
#include "cli/Verbs.h"

namespace bootload::cli {

namespace {

class Device final : public Command {
public:
    void Declare(const Verb& verb, CLI::App& sub, Invocation& in) const override {
        // The file is a required operand only where the verb's steps read one; for other verbs
        // in.File stays empty and RunDevice never loads it.
        if (verb.TakesFile()) sub.add_option("FILE", in.File, "Intel HEX file")->type_name("")->required();
    }

    std::string Operands(const Verb& verb) const override { return verb.TakesFile() ? " FILE" : ""; }

    std::set<std::string_view> Uses(const Verb& verb) const override {
        std::set<std::string_view> uses{"--ip",  "--hosts",  "--bind",    "--port",       "--local-port", "--parallel",
                                        "--log", "--failed", "--history", "--no-history", "--json",       "--fast"};
        // These sets only feed the help. A verb that updates and takes a file lists both
        // additions, a plain one just the twelve above.
        if (verb.WholeUpdate) uses.insert({"--retries", "--skip-current"});
        if (verb.TakesFile()) uses.insert("--allow-no-eof");
        return uses;
    }

    // --retries, --skip-current and --allow-no-eof outside their verbs are
    // refused by the run itself (update/RunChecks.h).
    std::vector<OptionRefusal> Refuses(const Verb&) const override { return ScanOnlyRefusals(); }

    std::string ExitCodes(const Verb& verb) const override {
        // The check verb is told apart by its name, and tested before WholeUpdate, because its
        // code 0 means that the controllers hold the file, not merely that a step ran.
        const bool check = verb.Name == "check";
        std::string text = check              ? "  0    every controller holds FILE (result current)\n"
                           : verb.WholeUpdate ? "  0    every step succeeded on every controller\n"
                                              : "  0    the step succeeded on every controller\n";
        text += check ? "  1    a controller does not hold FILE or failed, or the --failed file could\n"
                      : "  1    it failed on any controller, or the --failed file could\n";
        text += "       not be written after the run\n";
        // The sentence is left open here and closed by the first line appended below, so the two
        // must be changed together.
        text += verb.TakesFile() ? "  2    a usage error, or FILE, an address or an output file refused before\n"
                                 : "  2    a usage error, or an address or an output file refused before\n";
        return text.append(
            "       anything was sent\n"
            "  3    a local port could not be bound\n"
            "  130  stopped by Ctrl+C or SIGTERM: the exchanges under way end, the summary\n"
            "       is written\n");
    }

    std::string Example(const Verb& verb) const override {
        if (verb.WholeUpdate) return "bootload --hosts plant.txt --retries 2 --skip-current update app.hex";
        std::string text = verb.TakesFile() ? "bootload --hosts plant.txt " : "bootload --ip 192.168.0.20 ";
        text.append(verb.Name);
        return text.append(verb.TakesFile() ? " app.hex" : "");
    }

    int Run(const Verb& verb, Invocation& in) const override {
        // Records that the option was typed, whatever its value: naming the default port still
        // counts. RunDevice then does not let a taken port give way to a free one.
        in.Device.LocalPortGiven = in.Has("--local-port");
        // RunDevice copies this pointer into the client's options; left null, the run could not be
        // stopped. Both this and the next call must precede RunDevice, which returns only when the
        // run is over.
        in.Device.Stop = &StopRequest();
        CatchInterrupts();
        return RunDevice(verb, in.File, in.Device, in.Output);
    }
};

}  // namespace

const Command& DeviceCommand() {
    // Built on the first call and kept until the program ends, so the reference stays valid. The
    // object holds no data, which lets several table rows share it.
    static const Device command;
    return command;
}

}  // namespace bootload::cli
