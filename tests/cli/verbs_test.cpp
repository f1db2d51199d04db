// The verbs table of the command line: what each verb takes and runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "cli/Verbs.h"
#include "update/Sequence.h"

namespace bootload::cli {
namespace {

using update::StepId;

// One expected row of the table. The flags stand in the order of the fields, so in a row such as
// that of "scan" the last `true` is Ranges.
struct VerbCase {
    const char* Name;
    std::vector<StepId> Steps;
    bool TakesFile;
    bool Device;
    bool WholeUpdate;
    bool Ranges;
};

TEST(Verbs, TakeTheirFileAndStepsFromTheStepTable) {
    // The rows stand in the table's own order, because the loop pairs them by index. A new verb
    // must be inserted here at the same place.
    const std::vector<VerbCase> cases{
        {"info", {StepId::Load}, true, false, false, false},
        {"version", {StepId::Version}, false, true, false, false},
        {"erase", {StepId::Erase}, false, true, false, false},
        {"run", {StepId::Run}, false, true, false, false},
        {"write", {StepId::Write}, true, true, false, false},
        {"verify", {StepId::Verify}, true, true, false, false},
        {"check", {StepId::Version, StepId::Check}, true, true, false, false},
        {"update", {update::UpdateSteps.begin(), update::UpdateSteps.end()}, true, true, true, false},
        {"scan", {StepId::Version}, false, true, false, true},
        {"history", {}, false, false, false, false},
    };
    // This must stop the test on a mismatch: the loop below indexes Verbs() with the positions of
    // `cases`.
    ASSERT_EQ(Verbs().size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const VerbCase& c = cases[i];
        SCOPED_TRACE(c.Name);
        const Verb& verb = Verbs()[i];  // in the order of the help text
        EXPECT_EQ(verb.Name, c.Name);
        // Compares addresses, not contents: the lookup must return the table's own entry, so a
        // copy or a second entry of the same name in front of it would fail.
        EXPECT_EQ(FindVerb(c.Name), &verb);
        EXPECT_FALSE(verb.Help.empty());
        EXPECT_EQ(std::vector<StepId>(verb.Steps.begin(), verb.Steps.end()), c.Steps);
        EXPECT_EQ(verb.TakesFile(), c.TakesFile);
        EXPECT_EQ(verb.Device(), c.Device);
        EXPECT_EQ(verb.WholeUpdate, c.WholeUpdate);
        EXPECT_EQ(verb.Ranges, c.Ranges);
    }
}

TEST(Verbs, AnUnknownNameIsNone) {
    // The lookup is exact. "Update" shows that letter case counts, "update " that blanks are not
    // trimmed, and the empty name matches nothing.
    for (const char* name : {"flash", "", "Update", "update "}) EXPECT_EQ(FindVerb(name), nullptr) << name;
}

// What each verb's command refuses of the program's options, and the first
// one given wins in the command's order; an option a verb takes or ignores
// is not refused.
TEST(Verbs, RefuseTheProgramsOptionsThatDoNotApplyToThem) {
    // An empty Refusal means that the verb accepts the options. Retries is given apart from the
    // option names, because the value decides too: for scan, "--retries" is refused with 1 and
    // accepted with 0.
    struct Case {
        const char* Verb;
        std::vector<std::string> Given;
        int Retries;
        std::string Refusal;
    };
    // The update row with "--tries" and "--rate" shows whose order counts: "--tries" is listed
    // first here, yet the refusal names "--rate".
    const std::vector<Case> cases{
        {"version", {"--hosts-out"}, 0, "--hosts-out applies to scan only"},
        {"update", {"--tries", "--rate"}, 0, "--rate applies to scan only"},
        {"update", {"--retries", "--skip-current", "--log", "--parallel"}, 2, ""},
        {"version", {"--retries"}, 2, ""},  // the run refuses it (update/RunChecks.h)
        {"info", {"--history"}, 0, "--history does not apply to info"},
        {"info", {"--log", "--history"}, 0, "--history does not apply to info"},
        {"info", {"--log"}, 0, "--log does not apply to info"},
        {"info", {"--ip", "--parallel", "--json"}, 0, ""},
        {"scan", {"--retries"}, 1, "--retries applies to update only"},
        {"scan", {"--retries"}, 0, ""},  // a value that changes nothing
        {"scan", {"--skip-current"}, 0, "--skip-current applies to update only"},
        {"scan", {"--log"}, 0, "--log does not apply to scan"},
        {"scan", {"--parallel", "--history", "--rate", "--tries", "--hosts-out"}, 0, ""},
        {"history", {"--no-history"}, 0, "--no-history does not apply to history"},
        {"history", {"--log"}, 0, "--log does not apply to history"},
        {"history", {"--tries"}, 0, "--tries applies to scan only"},
        {"history", {"--history", "--json"}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Verb) + " " + (c.Given.empty() ? "" : c.Given.front()));
        const Verb* verb = FindVerb(c.Verb);
        // Both pointers are used below, so the test stops here if a verb is not found or has no
        // command.
        ASSERT_NE(verb, nullptr);
        ASSERT_NE(verb->Does, nullptr);
        Invocation in;
        // The invocation is built by hand, without parsing a command line. An option counts as
        // given through its name in Given, and its value must be set separately, as Retries is on
        // the next line.
        in.Given.insert(c.Given.begin(), c.Given.end());
        in.Device.Retries = c.Retries;
        EXPECT_EQ(RefusedOption(*verb, in), c.Refusal);
        // What a verb refuses, its help does not list.
        for (const OptionRefusal& r : verb->Does->Refuses(*verb))
            EXPECT_EQ(verb->Does->Uses(*verb).count(r.Option), 0u) << r.Option;
    }
}

}  // namespace
}  // namespace bootload::cli
