// The command line as scripts use it: output lines, exit status, and whole
// updates against bootload-sim running as its own process.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Socket.h"
#include "tests/support/FlashCheck.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TempDir.h"
#include "tools/process/SimProcess.h"
#include "tools/process/TestHost.h"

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

// --- info -----------------------------------------------------------------

TEST(CliInfo, PrintsTheFiguresAVerifyWouldUse) {
    const std::string file = kSamples + "app.hex";
    const RunResult r = RunProgram("bootload", {"info", file});
    ASSERT_EQ(r.Exit, 0) << r.Err;
    const FileImage f = ImageOf(file);
    const std::string start = fmt::format("0x{:08X}", f.Range.Start);
    EXPECT_EQ(r.Out, "lines: " + std::to_string(f.Lines) + "\nhex_ok: true\nstart: " + start +
                         "\nsize: " + std::to_string(f.Range.Size) + "\ncrc: " + std::to_string(f.Range.CRC) +
                         "\ncrc2: " + std::to_string(f.Crc2) + "\nunverified_lines: 0\n");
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
    const RunResult r = RunProgram("bootload", {"info", file});
    EXPECT_EQ(r.Exit, c.Exit);
    EXPECT_EQ(r.Out, c.Out);
    EXPECT_TRUE(Contains(r.Err, c.ErrHas)) << r.Err;
    if (c.Exit != 0) {
        EXPECT_TRUE(Contains(r.Err, c.FileName)) << "the message names the file: " << r.Err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliInfoTable,
    ::testing::Values(InfoCase{"Empty", "empty.hex", "", 0,
                               "lines: 0\nhex_ok: false\nrange: none\ncrc2: 0\nunverified_lines: 0\n", ""},
                      InfoCase{"NoDataInImage", "eof.HEX", ":00000001FF\n", 0,
                               "lines: 1\nhex_ok: true\nrange: none\ncrc2: 11713\nunverified_lines: 0\n", ""},
                      // A line in the boot flash: outside the range, counted.
                      InfoCase{"BootFlashLine", "boot.hex",
                               ":020000041D00DD\n:0400000001020304F2\n:020000041FC01B\n:0400000001020304F2\n"
                               ":00000001FF\n",
                               0,
                               "lines: 5\nhex_ok: true\nstart: 0x9D000000\nsize: 4\ncrc: 3331\ncrc2: 20444\n"
                               "unverified_lines: 1\n",
                               ""},
                      InfoCase{"Refused", "bad.hex", ":020000041D00DD\n:0400000001020304F1\n:00000001FF\n", 2,
                               "lines: 2\nhex_ok: false\n", "line 2"},
                      InfoCase{"NotHex", "conv.hex", ":020000041D00DD\n:04000000G1020304F2\n", 2,
                               "lines: 1\nhex_ok: false\n", "line 2: ''$G1'' is not a valid integer value"},
                      InfoCase{"WrongExtension", "fw.hex.txt", ":00000001FF\n", 2, "", "not a HEX file"},
                      InfoCase{"Missing", "missing.hex", nullptr, 2, "", "no such file"}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- device verbs -----------------------------------------------------------

TEST(CliDevice, StepsAgainstTheSimulatorPrintTheWindowsLines) {
    SimProcess sim({"--bind", "127.0.0.70", "--port", "0", "--bootloader-version", "3.7"});
    struct Step {
        const char* Verb;
        const char* Line;
    };
    for (const Step& s : {Step{"version", "版本 Version:3.7-成功 Successful"},
                          Step{"erase", "擦除 Erase-成功 Successful"}, Step{"run", "运行固件 Run-成功 Successful"}}) {
        SCOPED_TRACE(s.Verb);
        const RunResult r = RunProgram("bootload", Args({s.Verb}, sim.Address(), sim.Port()));
        EXPECT_EQ(r.Exit, 0) << r.Err;
        EXPECT_EQ(LogTexts(r.Out), (std::vector<std::string>{"打开地址 open IP:" + sim.Address(), s.Line}));
    }
}

TEST(CliDevice, FailuresAndUsageErrorsHaveTheirOwnExitStatus) {
    // Nobody answers at this address: the version read fails after its limit.
    RunResult r = RunProgram("bootload", Args({"version"}, "127.0.0.250"));
    EXPECT_EQ(r.Exit, 1);
    EXPECT_EQ(LogTexts(r.Out).back(), "版本 Version:-失败 fail");

    // A name that does not resolve is refused before anything is sent, by its name.
    r = RunProgram("bootload", Args({"version"}, "no-such-controller.invalid"));
    EXPECT_EQ(r.Exit, 2);
    EXPECT_EQ(r.Out, "");
    EXPECT_TRUE(Contains(r.Err,
                         "--ip no-such-controller.invalid: the name does not resolve (Socket Error # 11001 "
                         "Host not found.)"))
        << r.Err;

    EXPECT_EQ(RunProgram("bootload", Args({"version"})).Exit, 2);  // no --ip
    EXPECT_EQ(RunProgram("bootload", Args({})).Exit, 2);           // no verb
    EXPECT_EQ(RunProgram("bootload", Args({"flash"}, "127.0.0.250")).Exit, 2);

    UdpSocket holder("127.0.0.1", 0);
    r = RunProgram("bootload", {"--bind", "127.0.0.1", "--local-port", std::to_string(holder.LocalPort()), "--ip",
                                "127.0.0.250", "version"});
    EXPECT_EQ(r.Exit, 3);
    EXPECT_TRUE(Contains(r.Err, "Could not bind socket. Address and port are already in use.")) << r.Err;
}

// The bootloader's own port taken: asked for, how to go on; not asked for, a
// free port instead, said on standard error.
TEST(CliDevice, TheBootloadersPortHeldByAnotherProgramIsExitThreeOnlyWhenAskedFor) {
    if (UnderWine()) GTEST_SKIP() << "Wine binds every address for a socket that asks for one loopback address";
    UdpSocket portHolder("127.0.9.77", 6234);
    RunResult r =
        RunProgram("bootload", {"--bind", "127.0.9.77", "--local-port", "6234", "--ip", "127.0.0.250", "version"});
    EXPECT_EQ(r.Exit, 3);
    EXPECT_TRUE(Contains(r.Err, "--bind ADDR")) << r.Err;
    EXPECT_TRUE(Contains(r.Err, "--local-port 0")) << r.Err;
    SimProcess sim({"--bind", "127.0.9.78", "--port", "6234"});
    r = RunProgram("bootload", {"--bind", "127.0.9.77", "--ip", sim.Address(), "version"});
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_TRUE(Contains(r.Err,
                         "bootload: 127.0.9.77:6234 is held by another program (another bootload or "
                         "bootload-gui?); sending from a free port, "))
        << r.Err;
    EXPECT_EQ(LogTexts(r.Out).back(), "版本 Version:1.2-成功 Successful");
}

class CliUpdate : public TempDir, public ::testing::WithParamInterface<bool> {};

TEST_P(CliUpdate, WholeUpdateLeavesTheFilesImageInTheControllersFlash) {
    const bool fast = GetParam();
    const std::string file = kSamples + "app.hex";
    const std::string dump = (dir / "flash.bin").string();
    SimProcess sim({"--bind", fast ? "127.0.0.71" : "127.0.0.72", "--port", "0", "--flash-dump", dump});
    auto args = Args({"update", file}, sim.Address(), sim.Port());
    if (fast) args.insert(args.begin(), "--fast");
    const RunResult r = RunProgram("bootload", args);
    ASSERT_EQ(r.Exit, 0) << r.Out << r.Err;

    const FileImage f = ImageOf(file);
    const std::string lines = std::to_string(f.Lines);
    // --fast resends a packet as soon as its answer is later than the round
    // trips measured so far (a slow scheduler, Wine's among them, makes that
    // happen): such resends are part of its design, so they are not counted
    // against it here; the flash below still has to be the file's image.
    std::vector<std::string> texts = LogTexts(r.Out);
    if (fast) std::erase_if(texts, [](const std::string& t) { return t.starts_with("Try Again! "); });
    EXPECT_EQ(texts,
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
    SimProcess sim({"--bind", "127.0.0.73", "--port", "0", "--drop", "1"});
    const RunResult r = RunProgram("bootload", Args({"update", kSamples + "blink.hex"}, sim.Address(), sim.Port()));
    EXPECT_EQ(r.Exit, 1);
    const auto texts = LogTexts(r.Out);
    ASSERT_EQ(texts.size(), 3u) << r.Out;
    EXPECT_EQ(texts[2], "版本 Version:-失败 fail");
}

TEST_F(TempDir, WriteOfAFileThatCannotBeReadIsAUsageError) {
    const std::string bad = Write("bad.hex", ":0400000001020304F1\n");
    const RunResult r = RunProgram("bootload", Args({"write", bad}, "127.0.0.250"));
    EXPECT_EQ(r.Exit, 2);
    EXPECT_EQ(r.Out, "");  // refused before the controller is opened: no log line
    EXPECT_TRUE(Contains(r.Err, bad + ": line 1")) << r.Err;
}

}  // namespace
}  // namespace bootload::testing

namespace bootload::testing {
namespace {

// --- messages --------------------------------------------------------------

constexpr const char* kVerbList =
    "info FILE, version, erase, run, write FILE, verify FILE, check FILE, update FILE, scan RANGE..., history "
    "[HOST...]";

struct MessageCase {
    const char* Name;
    std::vector<std::string> Args;
    int Exit;
    const char* ErrStarts;  // the first line of standard error; null: standard output is the help
};
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.Name; }

class Messages : public ::testing::TestWithParam<MessageCase> {};

// What a new user meets first: every mistake begins with "bootload:" and is
// followed by the verbs; the help names the program, the verbs that take
// FILE, the exit codes and examples, in the options' own words.
TEST_P(Messages, SayWhatIsWrongAndListTheVerbs) {
    const MessageCase& c = GetParam();
    const RunResult r = RunProgram("bootload", c.Args);
    EXPECT_EQ(r.Exit, c.Exit);
    if (c.ErrStarts == nullptr) {
        EXPECT_EQ(r.Err, "");
        EXPECT_EQ(r.Out.rfind("bootload: ", 0), 0u) << r.Out;
        EXPECT_TRUE(Contains(r.Out, "Usage: bootload [OPTIONS] VERB [FILE]\n")) << r.Out;
        EXPECT_TRUE(Contains(r.Out, std::string("Verbs: ") + kVerbList + "\n")) << r.Out;
        EXPECT_TRUE(Contains(r.Out, "Exit status: 0 ")) << r.Out;
        EXPECT_TRUE(Contains(r.Out, "130 stopped")) << r.Out;
        EXPECT_TRUE(Contains(r.Out, "Examples:\n  bootload --ip ")) << r.Out;
        EXPECT_FALSE(Contains(r.Out, "INT")) << r.Out;
        EXPECT_FALSE(Contains(r.Out, "TEXT")) << r.Out;
        EXPECT_FALSE(Contains(r.Out, BinPath("bootload"))) << r.Out;
    } else {
        EXPECT_EQ(r.Out, "");
        EXPECT_EQ(r.Err, std::string("bootload: ") + c.ErrStarts + "\nbootload: verbs: " + kVerbList +
                             "; bootload --help says more\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Messages,
    ::testing::Values(
        MessageCase{"Help", {"--help"}, 0, nullptr}, MessageCase{"HelpVerb", {"help"}, 0, nullptr},
        MessageCase{"NoVerb", {}, 2, "no verb given"},
        MessageCase{"UnknownVerb", {"flash"}, 2, "unknown verb \"flash\""},
        MessageCase{"UnknownVerbAfterIp",
                    {"--ip", "127.0.0.250", "updat", "x.hex"},
                    2,
                    "unknown verb \"updat\"; did you mean \"update\"?"},
        MessageCase{"OutOfRange", {"--port", "0", "version"}, 2, "--port: 0 is not a whole number from 1 to 65535"},
        MessageCase{"NotANumber",
                    {"--retries", "abc", "update", "x.hex"},
                    2,
                    "--retries: abc is not a whole number from 0 to 100"},
        MessageCase{"UnknownOption", {"--bogus", "version"}, 2, "The following argument was not expected: --bogus"}),
    [](const auto& info) { return std::string(info.param.Name); });

// An option given where it does nothing is said so, wherever it stands; a
// verb's help is asked as "help VERB".
TEST(CliOptions, ThatDoNotApplyAreRefusedAndEachVerbHasItsHelp) {
    struct Case {
        std::vector<std::string> Args;
        std::string Err;
    };
    for (const Case& c : {
             Case{{"--hosts-out", "plant.txt", "version"}, "bootload: --hosts-out applies to scan only\n"},
             Case{{"version", "--hosts-out", "plant.txt"}, "bootload: --hosts-out applies to scan only\n"},
             Case{{"--log", "run.log", "info", kSamples + "app.hex"}, "bootload: --log does not apply to info\n"},
             Case{{"--skip-current", "--ip", "127.0.0.250", "verify", kSamples + "app.hex"},
                  "bootload: --skip-current applies to update only\n"},
             Case{{"help", "flash"}, std::string("bootload: help takes one verb: ") + kVerbList + "\n"},
         }) {
        const RunResult r = RunProgram("bootload", c.Args);
        EXPECT_EQ(r.Exit, 2) << c.Err;
        EXPECT_EQ(r.Err, c.Err);
        EXPECT_EQ(r.Out, "");
    }
    const RunResult help = RunProgram("bootload", {"help", "scan"});
    EXPECT_EQ(help.Exit, 0) << help.Err;
    EXPECT_TRUE(Contains(help.Out, "A.B.C.D/N")) << help.Out;
}

// --- the file's checks before the first datagram ------------------------------

struct FileCheckCase {
    const char* Name;
    std::vector<std::string> Verb;  // the verb and what follows it; "{file}" stands for the file
    const char* Content;            // nullptr: the file is not created
    const char* ErrHas;             // after "FILE: " on standard error
};
void PrintTo(const FileCheckCase& c, std::ostream* os) { *os << c.Name; }

class FileChecks : public TempDir, public ::testing::WithParamInterface<FileCheckCase> {};

// A file that cannot be written whole is refused before anything reaches the
// controller (no erase, not even a version request, and no retry): exit 2,
// said once, naming the file.
TEST_P(FileChecks, RefuseBeforeAnythingIsSent) {
    const FileCheckCase& c = GetParam();
    const std::string file = (dir / "fw.hex").string();
    if (c.Content) Write("fw.hex", c.Content);
    UdpSocket controller("127.0.0.82", 0);  // stands for the controller: it must hear nothing
    std::vector<std::string> args = Args({}, "127.0.0.82", controller.LocalPort());
    for (const std::string& word : c.Verb) args.push_back(word == "{file}" ? file : word);
    const RunResult r = RunProgram("bootload", args);
    EXPECT_EQ(r.Exit, 2);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, "bootload: " + file + ": " + c.ErrHas + "\n");
    EXPECT_FALSE(controller.WaitReadable(0)) << "a datagram reached the controller";
}

INSTANTIATE_TEST_SUITE_P(
    Table, FileChecks,
    ::testing::Values(
        FileCheckCase{"Empty", {"--retries", "1", "update", "{file}"}, "", "no HEX records: nothing to write"},
        FileCheckCase{"NoDataLineInTheImage",
                      {"write", "{file}"},
                      ":020000041D00DD\n:00000001FF\n",
                      "no data line lies in the flash image 0x9D000000-0x9D9FFFFF"},
        FileCheckCase{"ALineOutsideTheImage",
                      {"update", "{file}"},
                      ":020000041D00DD\n:0400000001020304F2\n:020000040000FA\n:0400000001020304F2\n:00000001FF\n",
                      "line 4: 4 data bytes at 0x80000000 lie outside the flash image 0x9D000000-0x9D9FFFFF (1 "
                      "such lines)"},
        FileCheckCase{"CutShort",
                      {"--retries", "2", "update", "{file}"},
                      ":020000041D00DD\n:0400000001020304F2\n",
                      "no end-of-file record: the file may have been cut short"},
        FileCheckCase{"CutShortVerify",
                      {"verify", "{file}"},
                      ":020000041D00DD\n:0400000001020304F2\n",
                      "no end-of-file record: the file may have been cut short"},
        FileCheckCase{"RefusedLine",
                      {"write", "{file}"},
                      ":0400\n",
                      "line 1: not a valid HEX record (\":\", byte "
                      "count, length or checksum wrong)"},
        FileCheckCase{"Missing", {"update", "{file}"}, nullptr, "no such file"}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- output files ----------------------------------------------------------

struct OutputCase {
    const char* Name;
    std::vector<std::string> Args;  // "{dir}" stands for the test's folder, "{file}" for a firmware file
    const char* Path;               // the output file named in the message, under "{dir}"
    const char* Why;                // after "PATH: " on standard error
};
void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.Name; }

class OutputFiles : public TempDir, public ::testing::WithParamInterface<OutputCase> {
protected:
    std::string Fill(std::string text) const {
        for (const auto& [key, value] : {std::pair<std::string, std::string>{"{dir}", dir.string()},
                                         std::pair<std::string, std::string>{"{file}", kSamples + "blink.hex"}})
            for (std::size_t p; (p = text.find(key)) != std::string::npos;) text.replace(p, key.size(), value);
        return text;
    }
};

// An output file that cannot be written is found before the first datagram:
// exit 2, naming it, nothing sent and nothing created or changed at the path.
TEST_P(OutputFiles, ThatCannotBeWrittenAreRefusedBeforeAnythingIsSent) {
    const OutputCase& c = GetParam();
    Write("a-file", "kept\n");
    UdpSocket controller("127.0.0.86", 0);  // stands for the controller: it must hear nothing
    std::vector<std::string> args = Args({}, "127.0.0.86", controller.LocalPort());
    for (const std::string& word : c.Args) args.push_back(Fill(word));
    const auto before = std::distance(std::filesystem::directory_iterator(dir), {});
    const RunResult r = RunProgram("bootload", args);
    EXPECT_EQ(r.Exit, 2);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, "bootload: " + Fill(c.Path) + ": " + Fill(c.Why) + "\n");
    EXPECT_FALSE(controller.WaitReadable(0)) << "a datagram reached the controller";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), before) << "something was created";
    EXPECT_EQ(ReadFileText(Path("a-file")), "kept\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, OutputFiles,
    ::testing::Values(OutputCase{"FailedInAMissingFolder",
                                 {"--failed", "{dir}/none/again.txt", "update", "{file}"},
                                 "{dir}/none/again.txt",
                                 "the folder {dir}/none does not exist"},
                      OutputCase{"FailedUnderAFile",
                                 {"--failed", "{dir}/a-file/again.txt", "version"},
                                 "{dir}/a-file/again.txt",
                                 "the folder {dir}/a-file does not exist"},
                      OutputCase{"FailedIsAFolder", {"--failed", "{dir}", "version"}, "{dir}", "is a folder"},
                      OutputCase{"HostsOutInAMissingFolder",
                                 {"scan", "--hosts-out", "{dir}/none/plant.txt"},
                                 "{dir}/none/plant.txt",
                                 "the folder {dir}/none does not exist"}),
    [](const auto& info) { return std::string(info.param.Name); });

// The list of failed controllers takes the place of what was at its path: a
// symbolic link there is replaced, and the file it pointed to is left alone.
class OutputFileLinks : public TempDir {};

TEST_F(OutputFileLinks, AFailedListReplacesASymbolicLinkInsteadOfWritingThroughIt) {
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links need privileges on Windows";
#endif
    SimProcess sim({"--bind", "127.0.0.87", "--port", "0"});
    const std::string target = Write("plant.txt", "127.0.0.5\n127.0.0.6\n");
    std::filesystem::create_symlink(target, dir / "again.txt");
    const RunResult r =
        RunProgram("bootload", Args({"--failed", Path("again.txt"), "version"}, sim.Address(), sim.Port()));
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "again.txt"));
    EXPECT_EQ(ReadFileText(Path("again.txt")), "");  // nothing failed
    EXPECT_EQ(ReadFileText(target), "127.0.0.5\n127.0.0.6\n");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++files;
    EXPECT_EQ(files, 2u) << "a temporary file was left behind";
}

// The operator may write a file without an end-of-file record on purpose.
TEST_F(TempDir, AFileCutShortIsWrittenWhenAllowed) {
    const std::string file = Write("cut.hex", ":020000041D00DD\n:0400000001020304F2\n");
    SimProcess sim({"--bind", "127.0.0.83", "--port", "0"});
    const RunResult r = RunProgram("bootload", Args({"--allow-no-eof", "update", file}, sim.Address(), sim.Port()));
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(LogTexts(r.Out).back(), "运行固件 Run-成功 Successful");
}

// Usage, then the file, then the local port: a missing file is named even
// when the port is taken, and nothing is bound for it.
TEST_F(TempDir, TheFileIsCheckedBeforeThePortIsBound) {
    UdpSocket holder("127.0.0.1", 0);
    const std::string missing = (dir / "missing.hex").string();
    const RunResult r =
        RunProgram("bootload", {"--bind", "127.0.0.1", "--local-port", std::to_string(holder.LocalPort()), "--ip",
                                "127.0.0.250", "write", missing});
    EXPECT_EQ(r.Exit, 2);
    EXPECT_EQ(r.Err, "bootload: " + missing + ": no such file\n");
}

}  // namespace
}  // namespace bootload::testing
