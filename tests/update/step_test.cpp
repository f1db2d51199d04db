// The step table and the load step: what each step is, and the words a load
// failure is given (the file, the line, why), with and without the reader's
// exceptions passing through.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "update/Load.h"
#include "update/Sequence.h"
#include "update/StepLog.h"

namespace bootload::update {
namespace {

struct KindCase {
    StepId Step;
    const char* Name;
    bool NeedsFile;
    bool Repeatable;
    bool TalksToController;
};

class StepKindCases : public ::testing::TestWithParam<KindCase> {};

TEST_P(StepKindCases, SayWhatEachStepIs) {
    const KindCase& c = GetParam();
    const StepInfo& kind = StepKind(c.Step);
    EXPECT_EQ(kind.Step, c.Step);
    EXPECT_STREQ(kind.Name, c.Name);
    EXPECT_STREQ(StepName(c.Step), c.Name);
    EXPECT_EQ(kind.NeedsFile, c.NeedsFile);
    EXPECT_EQ(kind.Repeatable, c.Repeatable);
    EXPECT_EQ(kind.Command != nullptr, c.TalksToController);
}

INSTANTIATE_TEST_SUITE_P(Table, StepKindCases,
                         ::testing::Values(KindCase{StepId::Load, "load", true, true, false},
                                           KindCase{StepId::Version, "version", false, true, true},
                                           KindCase{StepId::Check, "check", true, true, true},
                                           KindCase{StepId::Erase, "erase", false, true, true},
                                           KindCase{StepId::Write, "write", true, false, true},
                                           KindCase{StepId::Verify, "verify", true, true, true},
                                           KindCase{StepId::Run, "run", false, false, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(StepTable, ListsEveryStepOnceInTheOrderOfAnUpdate) {
    const auto kinds = StepKinds();
    ASSERT_EQ(kinds.size(), 7u);
    for (std::size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(static_cast<std::size_t>(kinds[i].Step), i);
    // An update that checks first runs every controller step, in the table's
    // order; one that does not, every step but the check.
    ASSERT_EQ(UpdateStepsSkippingCurrent.size(), kinds.size() - 1);
    for (std::size_t i = 0; i < UpdateStepsSkippingCurrent.size(); ++i)
        EXPECT_EQ(UpdateStepsSkippingCurrent[i], kinds[i + 1].Step);
    std::vector<StepId> withoutCheck(UpdateStepsSkippingCurrent.begin(), UpdateStepsSkippingCurrent.end());
    std::erase(withoutCheck, StepId::Check);
    EXPECT_EQ(std::vector<StepId>(UpdateSteps.begin(), UpdateSteps.end()), withoutCheck);
}

TEST(StepNotRun, GivesTheWindowsFailedLine) {
    struct Case {
        StepId Step;
        const char* Line;
    };
    for (const Case& c :
         {Case{StepId::Version, "版本 Version:-失败 fail"}, Case{StepId::Erase, "擦除 Erase-失败 fail"},
          Case{StepId::Write, "写入芯片 Write-失败 fail"}, Case{StepId::Verify, "校验 Verify:0-0-失败 fail"},
          Case{StepId::Run, "运行固件 Run-失败 fail"}}) {
        SCOPED_TRACE(StepName(c.Step));
        const StepResult r = StepNotRun(c.Step, "port taken");
        EXPECT_FALSE(r.Ok);
        EXPECT_EQ(r.Step, c.Step);
        EXPECT_EQ(r.Line, c.Line);
        EXPECT_EQ(r.Reason, "port taken");
    }
}

TEST(ClientLink, RefusesTheLoadWhichReadsNoController) {
    StdPlatform platform;
    ClientOptions options;
    options.LocalAddress = "127.0.0.1";
    options.LocalPort = 0;
    TMyUDP client(platform, options);
    ClientLink link(client, {});
    EXPECT_THROW(link.Run(StepId::Load), std::logic_error);
}

// --- the load ---------------------------------------------------------------

class LoadStepTest : public ::testing::Test {
protected:
    void SetUp() override {
        FDir = std::filesystem::temp_directory_path() /
               ("bootload-load-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::create_directories(FDir);
    }
    void TearDown() override { std::filesystem::remove_all(FDir); }
    std::string Put(const std::string& name, const std::string& text) {
        const auto path = FDir / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    std::filesystem::path FDir;
};

const std::string kLongLine = ":" + std::string(512, '0') + "\n";

struct LoadCase {
    const char* Name;
    const char* File;
    const char* Text;  // null: no such file
    bool Ok;
    bool Started;
    std::int32_t Lines;
    const char* Reason;  // after "FILE: "; empty when it succeeds
};

class LoadCases : public LoadStepTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadCases, NameTheFileTheLineAndWhy) {
    const LoadCase& c = GetParam();
    const std::string file = c.Text ? Put(c.File, c.Text) : (FDir / c.File).string();
    THEXEditer hex;
    const LoadResult r = LoadFirmware(hex, file);
    EXPECT_EQ(r.Step.Step, StepId::Load);
    EXPECT_EQ(r.Step.Ok, c.Ok);
    EXPECT_EQ(r.Started, c.Started);
    EXPECT_EQ(r.Step.Output.Lines, c.Lines);
    EXPECT_EQ(r.Step.Reason, c.Ok ? std::string() : file + ": " + c.Reason);
    EXPECT_EQ(r.Step.Line, c.Ok ? steplog::LoadOK(c.Lines) : steplog::LoadFail(file));
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoadCases,
    ::testing::Values(LoadCase{"Good", "app.hex", ":020000041D00DD\n:0400000001020304F2\n:00000001FF\n", true, true, 3,
                               ""},
                      LoadCase{"Refused", "bad.HEX", ":020000041D00DD\n:0400000001020304F1\n", false, true, 2,
                               "line 2: not a valid HEX record (\":\", byte count, length or checksum wrong)"},
                      LoadCase{"TooLong", "long.hex", kLongLine.c_str(), false, true, 1,
                               "line 1: longer than 511 characters, not a valid HEX record"},
                      LoadCase{"NotHexDigit", "conv.hex", ":020000041D00DD\n:04000000G1020304F2\n", false, true, 1,
                               "line 2: ''$G1'' is not a valid integer value."},
                      LoadCase{"WrongExtension", "fw.hex.txt", ":00000001FF\n", false, false, 0,
                               "not a HEX file (the name must end in .HEX, any letter case)"},
                      LoadCase{"Missing", "missing.hex", nullptr, false, false, 0, "no such file"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(LoadStepTest, LetsTheReadersExceptionsThroughForTheWindowsErrorBox) {
    const std::string file = Put("conv.hex", ":020000041D00DD\n:04000000G1020304F2\n");
    THEXEditer hex;
    try {
        LoadStep(hex, file);
        FAIL() << "no ConvertError";
    } catch (const ConvertError& e) {
        EXPECT_STREQ(e.what(), "''$G1'' is not a valid integer value");
        EXPECT_EQ(e.LinesBefore(), 1);
    }
}

}  // namespace
}  // namespace bootload::update
