// The command line as scripts use it: output lines, exit status, and whole
// updates against bootload-sim running as its own process.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "protocol/Socket.h"
#include "tests/support/FlashCheck.h"
#include "tests/support/RunProgram.h"
#include "tools/process/SimProcess.h"

namespace bootload::testing {
namespace {

namespace fs = std::filesystem;

const std::string kSamples = std::string(BOOTLOAD_SOURCE_DIR) + "/firmware/samples/";
const std::string kClient[] = {"--bind", "127.0.0.1", "--local-port", "0"};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> Args(std::initializer_list<std::string> tail, const std::string& ip = "", int port = 6234) {
    std::vector<std::string> a(std::begin(kClient), std::end(kClient));
    if (!ip.empty()) a.insert(a.end(), {"--ip", ip, "--port", std::to_string(port)});
    a.insert(a.end(), tail);
    return a;
}

class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("bootload-cli-" + ProcessTag() + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string Write(const std::string& name, const std::string& text) {
        const fs::path p = dir / name;
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    fs::path dir;
};

// --- info -----------------------------------------------------------------

TEST(CliInfo, PrintsTheFiguresAVerifyWouldUse) {
    const std::string file = kSamples + "app.hex";
    const TRunResult r = RunProgram("bootload", {"info", file});
    ASSERT_EQ(r.Exit, 0) << r.Err;
    const TFileImage f = ImageOf(file);
    const std::string start = fmt::format("0x{:08X}", f.Range.Start);
    EXPECT_EQ(r.Out, "lines: " + std::to_string(f.Lines) + "\nhex_ok: true\nstart: " + start +
                         "\nsize: " + std::to_string(f.Range.Size) + "\ncrc: " + std::to_string(f.Range.CRC) +
                         "\ncrc2: " + std::to_string(f.Crc2) + "\n");
}

struct InfoCase {
    const char* Name;
    const char* FileName;
    const char* Content;  // nullptr: the file is not created
    int Exit;
    const char* Out;     // exact standard output
    const char* ErrHas;  // part of standard error
};
void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.Name; }

class CliInfoTable : public TempDir, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(CliInfoTable, ExitStatusOutputAndMessage) {
    const InfoCase& c = GetParam();
    const std::string file = c.Content ? Write(c.FileName, c.Content) : (dir / c.FileName).string();
    const TRunResult r = RunProgram("bootload", {"info", file});
    EXPECT_EQ(r.Exit, c.Exit);
    EXPECT_EQ(r.Out, c.Out);
    EXPECT_TRUE(Contains(r.Err, c.ErrHas)) << r.Err;
    if (c.Exit != 0) {
        EXPECT_TRUE(Contains(r.Err, c.FileName)) << "the message names the file: " << r.Err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliInfoTable,
    ::testing::Values(InfoCase{"Empty", "empty.hex", "", 0, "lines: 0\nhex_ok: false\nrange: none\ncrc2: 0\n", ""},
                      InfoCase{"NoDataInImage", "eof.HEX", ":00000001FF\n", 0,
                               "lines: 1\nhex_ok: true\nrange: none\ncrc2: 11713\n", ""},
                      InfoCase{"Refused", "bad.hex", ":020000041D00DD\n:0400000001020304F1\n:00000001FF\n", 2,
                               "lines: 2\nhex_ok: false\n", "line 2"},
                      InfoCase{"NotHex", "conv.hex", ":020000041D00DD\n:04000000G1020304F2\n", 2,
                               "lines: 1\nhex_ok: false\n", "line 2: ''$G1'' is not a valid integer value"},
                      InfoCase{"WrongExtension", "fw.hex.txt", ":00000001FF\n", 2, "", "not a HEX file"},
                      InfoCase{"Missing", "missing.hex", nullptr, 2, "", "no such file"}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- device verbs -----------------------------------------------------------

TEST(CliDevice, StepsAgainstTheSimulatorPrintTheWindowsLines) {
    TSimProcess sim({"--bind", "127.0.0.70", "--port", "0", "--bootloader-version", "3.7"});
    struct Step {
        const char* Verb;
        const char* Line;
    };
    for (const Step& s : {Step{"version", "版本 Version:3.7-成功 Successful"},
                          Step{"erase", "擦除 Erase-成功 Successful"}, Step{"run", "运行固件 Run-成功 Successful"}}) {
        SCOPED_TRACE(s.Verb);
        const TRunResult r = RunProgram("bootload", Args({s.Verb}, sim.Address(), sim.Port()));
        EXPECT_EQ(r.Exit, 0) << r.Err;
        EXPECT_EQ(LogTexts(r.Out), (std::vector<std::string>{"打开地址 open IP:" + sim.Address(), s.Line}));
    }
}

TEST(CliDevice, FailuresAndUsageErrorsHaveTheirOwnExitStatus) {
    // Nobody answers at this address: the version read fails after its limit.
    TRunResult r = RunProgram("bootload", Args({"version"}, "127.0.0.250"));
    EXPECT_EQ(r.Exit, 1);
    EXPECT_EQ(LogTexts(r.Out).back(), "版本 Version:-失败 fail");

    r = RunProgram("bootload", Args({"version"}, "no-such-controller.invalid"));
    EXPECT_EQ(r.Exit, 1);
    EXPECT_TRUE(Contains(r.Out, "Socket Error # 11001\nHost not found.-失败 fail")) << r.Out;

    EXPECT_EQ(RunProgram("bootload", Args({"version"})).Exit, 2);  // no --ip
    EXPECT_EQ(RunProgram("bootload", Args({})).Exit, 2);           // no verb
    EXPECT_EQ(RunProgram("bootload", Args({"flash"}, "127.0.0.250")).Exit, 2);

    TUdpSocket holder("127.0.0.1", 0);
    r = RunProgram("bootload", {"--bind", "127.0.0.1", "--local-port", std::to_string(holder.LocalPort()), "--ip",
                                "127.0.0.250", "version"});
    EXPECT_EQ(r.Exit, 3);
    EXPECT_TRUE(Contains(r.Err, "Could not bind socket. Address and port are already in use.")) << r.Err;
}

class CliUpdate : public TempDir, public ::testing::WithParamInterface<bool> {};

TEST_P(CliUpdate, WholeUpdateLeavesTheFilesImageInTheControllersFlash) {
    const bool fast = GetParam();
    const std::string file = kSamples + "app.hex";
    const std::string dump = (dir / "flash.bin").string();
    TSimProcess sim({"--bind", fast ? "127.0.0.71" : "127.0.0.72", "--port", "0", "--flash-dump", dump});
    auto args = Args({"update", file}, sim.Address(), sim.Port());
    if (fast) args.insert(args.begin(), "--fast");
    const TRunResult r = RunProgram("bootload", args);
    ASSERT_EQ(r.Exit, 0) << r.Out << r.Err;

    const TFileImage f = ImageOf(file);
    const std::string lines = std::to_string(f.Lines);
    EXPECT_EQ(LogTexts(r.Out),
              (std::vector<std::string>{
                  "打开地址 open IP:" + sim.Address(), "加载文件成功，行数:" + lines + " Load file OK, lines:" + lines,
                  "版本 Version:1.2-成功 Successful", "擦除 Erase-成功 Successful", "写入芯片 Write-成功 Successful",
                  "校验 Verify:" + std::to_string(f.Range.CRC) + "-" + std::to_string(f.Crc2) + "-成功 Successful",
                  "运行固件 Run-成功 Successful"}));
    ASSERT_EQ(sim.Stop(), 0);
    EXPECT_EQ(FlashDifference(dump, f.Image), "");
}

INSTANTIATE_TEST_SUITE_P(Pacing, CliUpdate, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Fast" : "Paced"; });

TEST_F(TempDir, UpdateStopsAtTheFirstFailedStep) {
    // The controller ignores every request: the version read fails, nothing else is tried.
    TSimProcess sim({"--bind", "127.0.0.73", "--port", "0", "--drop", "1"});
    const TRunResult r = RunProgram("bootload", Args({"update", kSamples + "blink.hex"}, sim.Address(), sim.Port()));
    EXPECT_EQ(r.Exit, 1);
    const auto texts = LogTexts(r.Out);
    ASSERT_EQ(texts.size(), 3u) << r.Out;
    EXPECT_EQ(texts[2], "版本 Version:-失败 fail");
}

TEST_F(TempDir, WriteOfAFileThatCannotBeReadIsAUsageError) {
    const std::string bad = Write("bad.hex", ":0400000001020304F1\n");
    const TRunResult r = RunProgram("bootload", Args({"write", bad}, "127.0.0.250"));
    EXPECT_EQ(r.Exit, 2);
    EXPECT_EQ(LogTexts(r.Out).back(), "加载文件成功失败! Load firmware fail!" + bad);
    EXPECT_TRUE(Contains(r.Err, bad + ": line 1")) << r.Err;
}

}  // namespace
}  // namespace bootload::testing
