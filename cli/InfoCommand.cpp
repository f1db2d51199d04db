// bootload info FILE: reads the file and prints its figures; no controller.
#include "cli/Command.h"
#include "cli/Verbs.h"

namespace bootload::cli {

namespace {

// Serves a single verb, so the Verb argument is ignored throughout, and the object holds no state:
// Declare binds FILE to the invocation, and Run reads it back from there once the parser has
// filled it.
class Info final : public Command {
public:
    void Declare(const Verb&, CLI::App& sub, Invocation& in) const override {
        // The empty type name keeps the parser's own type word out of the help; required makes a
        // missing FILE a parse error.
        sub.add_option("FILE", in.File, "Intel HEX file")->type_name("")->required();
    }
    std::string Operands(const Verb&) const override { return " FILE"; }
    std::set<std::string_view> Uses(const Verb&) const override { return {"--json"}; }
    std::vector<OptionRefusal> Refuses(const Verb&) const override {
        // Starts from the shared scan-only list, so an option added there is refused here too.
        std::vector<OptionRefusal> refused = ScanOnlyRefusals();
        refused.push_back({"--history", "--history does not apply to info"});
        refused.push_back({"--log", "--log does not apply to info"});
        return refused;
    }
    std::string ExitCodes(const Verb&) const override {
        return "  0    FILE was read (a line a verify would refuse, or a missing end-of-file record,\n"
               "       is said on standard error)\n"
               "  2    a usage error, or FILE cannot be read or is refused (the message names the file\n"
               "       and the line)\n";
    }
    std::string Example(const Verb&) const override { return "bootload --json info app.hex"; }
    int Run(const Verb&, Invocation& in) const override { return RunInfo(in.File, in.Output); }
};

}  // namespace

const Command& InfoCommand() {
    // Built at the first call and kept until the program ends, so callers may hold the reference.
    static const Info command;
    return command;
}

}  // namespace bootload::cli
