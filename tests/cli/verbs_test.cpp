// The verbs table of the command line: what each verb takes and runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/Verbs.h"
#include "update/Sequence.h"

namespace bootload::cli {
namespace {

using update::StepId;

struct VerbCase {
    const char* Name;
    std::vector<StepId> Steps;
    bool TakesFile;
    bool Device;
    bool WholeUpdate;
    bool Ranges;
};

TEST(Verbs, TakeTheirFileAndStepsFromTheStepTable) {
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
    ASSERT_EQ(Verbs().size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const VerbCase& c = cases[i];
        SCOPED_TRACE(c.Name);
        const Verb& verb = Verbs()[i];  // in the order of the help text
        EXPECT_EQ(verb.Name, c.Name);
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
    for (const char* name : {"flash", "", "Update", "update "}) EXPECT_EQ(FindVerb(name), nullptr) << name;
}

}  // namespace
}  // namespace bootload::cli
