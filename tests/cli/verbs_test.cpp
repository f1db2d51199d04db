// The verbs table of the command line: what each verb takes and runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/Verbs.h"
#include "update/Sequence.h"

namespace bootload::cli {
namespace {

using update::TStep;

struct VerbCase {
    const char* Name;
    std::vector<TStep> Steps;
    bool TakesFile;
    bool Device;
    bool WholeUpdate;
    bool Ranges;
};

TEST(Verbs, TakeTheirFileAndStepsFromTheStepTable) {
    const std::vector<VerbCase> cases{
        {"info", {TStep::Load}, true, false, false, false},
        {"version", {TStep::Version}, false, true, false, false},
        {"erase", {TStep::Erase}, false, true, false, false},
        {"run", {TStep::Run}, false, true, false, false},
        {"write", {TStep::Write}, true, true, false, false},
        {"verify", {TStep::Verify}, true, true, false, false},
        {"check", {TStep::Version, TStep::Check}, true, true, false, false},
        {"update", {update::UpdateSteps.begin(), update::UpdateSteps.end()}, true, true, true, false},
        {"scan", {TStep::Version}, false, true, false, true},
        {"history", {}, false, false, false, false},
    };
    ASSERT_EQ(Verbs().size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const VerbCase& c = cases[i];
        SCOPED_TRACE(c.Name);
        const TVerb& verb = Verbs()[i];  // in the order of the help text
        EXPECT_EQ(verb.Name, c.Name);
        EXPECT_EQ(FindVerb(c.Name), &verb);
        EXPECT_FALSE(verb.Help.empty());
        EXPECT_EQ(std::vector<TStep>(verb.Steps.begin(), verb.Steps.end()), c.Steps);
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
