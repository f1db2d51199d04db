// bootload history [HOST...] [--since DATE]: lists what earlier runs did
// (cli/HistoryList.h) from the history's file.
#include "cli/Command.h"
#include "cli/Verbs.h"
#include "update/HistoryPath.h"

namespace bootload::cli {

namespace {

class History final : public Command {
public:
    void Declare(const Verb&, CLI::App& sub, Invocation& in) const override {
        sub.add_option("HOST", in.History.Hosts, "Only these controllers (as given to --ip or --hosts)")->type_name("");
        sub.add_option("--since", in.History.Since, "Only runs since DATE (YYYY-MM-DD, UTC) or an ISO 8601 time")
            ->type_name("DATE");
    }
    std::string Operands(const Verb&) const override { return " [HOST...]"; }
    // An option in neither this set nor the refusals, such as --ip, is accepted and changes
    // nothing; controllers are picked by HOST instead.
    std::set<std::string_view> Uses(const Verb&) const override { return {"--history", "--json"}; }
    std::vector<OptionRefusal> Refuses(const Verb&) const override {
        // Refusals are checked in list order and only the first match is reported, so --rate
        // together with --log names --rate. The two added here have no Applies test: giving the
        // option is enough.
        std::vector<OptionRefusal> refused = ScanOnlyRefusals();
        refused.push_back({"--no-history", "--no-history does not apply to history"});
        refused.push_back({"--log", "--log does not apply to history"});
        return refused;
    }
    std::string ExitCodes(const Verb&) const override {
        return "  0    the history was listed (also when there is none yet: it says so)\n"
               "  1    the history file cannot be read\n"
               "  2    a usage error: a bad HOST or DATE, an option that does not apply, no place\n"
               "       for the history and no --history FILE\n";
    }
    std::string Example(const Verb&) const override { return "bootload history 192.168.0.20 --since 2026-12-01"; }
    int Run(const Verb&, Invocation& in) const override {
        const update::HistoryPlace place = update::HistoryPlaceOf(in.Device.HistoryFile);
        // A run passes this problem along in its request, but a listing has nothing to read
        // without a place, so it ends here with exit status 2, as the help says.
        if (!place.Problem.empty()) {
            std::string text = "history: ";
            return Usage(text.append(place.Problem).append("; pass --history FILE"));
        }
        // No option declared above fills File, so it must be set before RunHistory is called.
        in.History.File = place.Path;
        return RunHistory(in.History, in.Output);
    }
};

}  // namespace

const Command& HistoryCommand() {
    // One stateless object, built on first use and alive until the program ends, so callers may
    // keep the reference.
    static const History command;
    return command;
}

}  // namespace bootload::cli
