// update --skip-current and the check verb against bootload-sim holding a
// flash given beforehand (--flash-file): a controller is spared the erase and
// the write only when its whole program flash is what the update would
// leave and its answers come from that flash; anything else, a wrong answer
// included, updates it as usual. A file with lines in the boot flash, which
// no verify can confirm, is never current.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "firmware/HexLine.h"
#include "protocol/Crc16.h"
#include "tests/support/FlashCheck.h"
#include "tests/support/Frames.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TempDir.h"
#include "tools/process/SimProcess.h"

namespace bootload::testing {
namespace {

using nlohmann::json;

const std::string kSamples = std::string(BOOTLOAD_SOURCE_DIR) + "/firmware/samples/";

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The summary's object of the one controller.
json SummaryOf(const std::string& out) {
    json last;
    for (std::size_t at = 0; at < out.size();) {
        const std::size_t end = out.find('\n', at);
        const json line = json::parse(out.substr(at, end - at));
        if (line.value("event", "") == "summary") last = line["controllers"].at(0);
        at = end == std::string::npos ? out.size() : end + 1;
    }
    return last;
}

// Changes byte `at` of flash, then sets the two bytes before `end` so that
// the CRC of [from, end) is the file's again: what a flash made to pass one
// fixed request looks like.
void KeepCrc(const FileImage& app, std::vector<std::uint8_t>& flash, std::size_t at, std::size_t from,
             std::size_t end) {
    const std::uint16_t want = CalcCRC(app.Image.data() + from, static_cast<std::int64_t>(end - from));
    flash[at] ^= 0xFF;
    const std::uint16_t before = CalcCRC(flash.data() + from, static_cast<std::int64_t>(end - 2 - from));
    for (unsigned v = 0; v < 0x10000; ++v) {
        const std::uint8_t last[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
        if (CalcCRCFrom(before, last, 2) != want) continue;
        flash[end - 2] = last[0];
        flash[end - 1] = last[1];
        break;
    }
    ASSERT_EQ(CalcCRC(flash.data() + from, static_cast<std::int64_t>(end - from)), want);
}

struct CurrentCase {
    const char* Name;
    // Makes the flash the controller holds before the run from the file's image.
    std::function<void(const FileImage& app, std::vector<std::uint8_t>& flash)> Flash;
    const char* Lie;  // the simulator's option for a controller that lies (--bad-verify, --verify-echo), or none
    const char* Result;
    const char* CheckReason;  // part of the check's reason when not current
};
void PrintTo(const CurrentCase& c, std::ostream* os) { *os << c.Name; }

class Current : public TempDir, public ::testing::WithParamInterface<CurrentCase> {};

TEST_P(Current, OnlyAFlashHoldingWhatTheUpdateWouldLeaveIsSparedTheEraseAndTheWrite) {
    const CurrentCase& c = GetParam();
    const std::string file = kSamples + "app.hex";
    const FileImage app = ImageOf(file);
    std::vector<std::uint8_t> flash = app.Image;
    c.Flash(app, flash);
    const std::string flashFile = Path("flash.bin");
    std::ofstream(flashFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(flash.data()), static_cast<std::streamsize>(flash.size()));

    std::vector<std::string> simArgs{"--bind", "127.0.0.90", "--port", "0", "--flash-file", flashFile, "--log"};
    // The controller that lies: the simulator's own address (127.0.0.1 under Wine).
    if (c.Lie != nullptr) simArgs.insert(simArgs.end(), {c.Lie, TestLoopback("127.0.0.90")});
    SimProcess sim(simArgs, 10000, Path("sim.log"));
    const std::vector<std::string> client{"--bind", "127.0.0.1",   "--local-port", "0",
                                          "--ip",   sim.Address(), "--port",       std::to_string(sim.Port()),
                                          "--json"};

    // The check alone changes nothing and says the same.
    std::vector<std::string> args = client;
    args.insert(args.end(), {"check", file});
    const RunResult check = RunProgram("bootload", args);
    const bool current = std::string(c.Result) == "current";
    EXPECT_EQ(check.Exit, current ? 0 : 1) << check.Out << check.Err;
    EXPECT_EQ(SummaryOf(check.Out)["result"], current ? "current" : "failed");
    if (!current) {
        EXPECT_NE(SummaryOf(check.Out)["reason"].get<std::string>().find(c.CheckReason), std::string::npos)
            << SummaryOf(check.Out)["reason"];
    }

    args = client;
    args.insert(args.end(), {"--skip-current", "update", file});
    const RunResult r = RunProgram("bootload", args);
    const json summary = SummaryOf(r.Out);
    EXPECT_EQ(summary["result"], c.Result) << r.Out << r.Err;
    EXPECT_EQ(r.Exit, std::string(c.Result) == "failed" ? 1 : 0);
    EXPECT_EQ(summary["changed"], !current);
    sim.Stop();

    // What reached the controller: never an erase or a program packet for a
    // current one; otherwise the whole update, which leaves the file's image.
    const std::string log = ReadAll(Path("sim.log"));
    const bool erased = log.find("cmd=2 ") != std::string::npos;
    const bool written = log.find("cmd=3 ") != std::string::npos;
    EXPECT_EQ(erased, !current) << log.substr(0, 2000);
    EXPECT_EQ(written, !current);
    // Every verify the controller was asked is one the verify step could ask:
    // 4-aligned, a multiple of 4 long, inside the flash image.
    int verifies = 0;
    for (std::size_t at = log.find("cmd=4 start="); at != std::string::npos; at = log.find("cmd=4 start=", at + 1)) {
        const std::uint64_t start = std::stoull(log.substr(at + 12, 10), nullptr, 16);
        const std::uint64_t size = std::stoull(log.substr(log.find("size=", at) + 5));
        EXPECT_EQ(start % 4, 0u) << log.substr(at, 60);
        EXPECT_EQ(size % 4, 0u) << log.substr(at, 60);
        EXPECT_GE(start, FlashBase);
        EXPECT_LE(start + size, FlashBase + FlashImageSize);
        ++verifies;
    }
    EXPECT_GE(verifies, 2) << "the check's requests, then the verify's";
    if (std::string(c.Result) == "ok") {
        const std::string after = ReadAll(flashFile);
        EXPECT_TRUE(after == std::string(app.Image.begin(), app.Image.end()));
    }
}

const auto kSame = [](const FileImage&, std::vector<std::uint8_t>&) {};

INSTANTIATE_TEST_SUITE_P(
    Table, Current,
    ::testing::Values(CurrentCase{"HoldsTheFile", kSame, nullptr, "current", ""},
                      CurrentCase{"HoldsAnotherFile",
                                  [](const FileImage&, std::vector<std::uint8_t>& flash) {
                                      flash = ImageOf(kSamples + "blink.hex").Image;
                                  },
                                  nullptr, "ok", "differs from the file's"},
                      // An older, longer firmware left bytes beyond the file's range.
                      CurrentCase{"OldBytesBeyondTheRange",
                                  [](const FileImage&, std::vector<std::uint8_t>& flash) {
                                      std::fill(flash.end() - 16, flash.end(), 0x00);
                                  },
                                  nullptr, "ok", "the erased flash above the file's range"},
                      // A content whose CRC over the whole range matches the file's by
                      // chance: one byte changed near the start, and the range's last two
                      // bytes chosen so that the range's CRC is the file's again.
                      CurrentCase{"WholeRangeMatchesByChance",
                                  [](const FileImage& app, std::vector<std::uint8_t>& flash) {
                                      const std::size_t start = app.Range.Start - FlashBase;
                                      KeepCrc(app, flash, start + 1, start, start + app.Range.Size);
                                  },
                                  nullptr, "ok", "differs from the file's"},
                      // Made to pass a fixed split of the range into halves (as the check
                      // once asked): the difference stays inside the first half and keeps
                      // its CRC, so the halves and the whole range all match.
                      CurrentCase{"FirstHalfMadeToMatch",
                                  [](const FileImage& app, std::vector<std::uint8_t>& flash) {
                                      const std::size_t start = app.Range.Start - FlashBase;
                                      KeepCrc(app, flash, start + 1, start, start + app.Range.Size / 2 / 4 * 4);
                                  },
                                  nullptr, "ok", "differs from the file's"},
                      // A wrong answer is no proof: the controller is updated, and its
                      // verify then fails as it would without the check.
                      CurrentCase{"WrongAnswers", kSame, "--bad-verify", "failed", "differs from the file's"},
                      // One that repeats every CRC it is asked with status 1 would confirm
                      // any file: the request with a CRC the file does not give finds it
                      // out. The update goes ahead; its verify, which cannot tell, passes.
                      CurrentCase{"EchoesTheCrcAsked", kSame, "--verify-echo", "ok",
                                  "answered with the CRC it was asked"}),
    [](const auto& info) { return std::string(info.param.Name); });

// A file whose lines in the boot flash no verify can confirm: the program
// flash holds the rest of it, yet the check never calls it current and the
// update goes ahead; the verify's line is followed by one that says so, and
// the results count the lines.
TEST_F(TempDir, AFileWithBootFlashLinesIsNeverCurrent) {
    const FileImage app = ImageOf(kSamples + "app.hex");
    std::string text = ReadAll(kSamples + "app.hex");
    const std::string eof = ":00000001FF";
    const std::size_t at = text.rfind(eof);
    ASSERT_NE(at, std::string::npos);
    const auto line = [](std::uint8_t type, std::uint16_t address, const Bytes& data) {
        return RecordFromBytes(Record(type, address, data).data()).Str + "\n";
    };
    text.insert(at, line(4, 0, {0x1F, 0xC0}) + line(0, 0, Bytes(16, 0x5A)) + line(0, 0x10, Bytes(16, 0xA5)));
    const std::string file = Write("boot.hex", text);
    ASSERT_EQ(ImageOf(file).Image, app.Image) << "the program flash the same as app.hex's";

    const RunResult info = RunProgram("bootload", {"--json", "info", file});
    EXPECT_EQ(info.Exit, 0) << info.Err;
    EXPECT_EQ(json::parse(info.Out.substr(info.Out.find("{\"event\":\"summary\"")))["info"]["unverified_lines"], 2);

    const std::string flashFile = Path("flash.bin");
    std::ofstream(flashFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(app.Image.data()), static_cast<std::streamsize>(app.Image.size()));
    SimProcess sim({"--bind", "127.0.0.91", "--port", "0", "--flash-file", flashFile, "--log"}, 10000, Path("sim.log"));
    const std::vector<std::string> client{"--bind", "127.0.0.1",   "--local-port", "0",
                                          "--ip",   sim.Address(), "--port",       std::to_string(sim.Port())};
    const auto run = [&](std::vector<std::string> tail) {
        std::vector<std::string> args = client;
        args.insert(args.end(), tail.begin(), tail.end());
        return RunProgram("bootload", args);
    };
    const std::string why =
        "2 lines of the file lie in the boot flash (0x9FC00000 and up), where no verify can "
        "confirm them";
    const std::string note = "2 lines in the boot flash were written; no verify can confirm them";

    // The check asks nothing it could not trust and says why.
    const RunResult check = run({"--json", "check", file});
    EXPECT_EQ(check.Exit, 1) << check.Out << check.Err;
    EXPECT_EQ(SummaryOf(check.Out)["reason"], why);
    EXPECT_EQ(SummaryOf(check.Out)["unverified_lines"], 2);
    EXPECT_EQ(ReadAll(Path("sim.log")).find("cmd=4 "), std::string::npos);

    // --skip-current updates it, and the log says why.
    const RunResult update = run({"--json", "--log", Path("run.log"), "--skip-current", "update", file});
    EXPECT_EQ(update.Exit, 0) << update.Out << update.Err;
    const json summary = SummaryOf(update.Out);
    EXPECT_EQ(summary["result"], "ok");
    EXPECT_EQ(summary["changed"], true);
    EXPECT_EQ(summary["unverified_lines"], 2);
    const std::string log = ReadAll(Path("run.log"));
    EXPECT_NE(log.find("检查：不是此固件，更新 Check: the flash does not hold this file, updating (" + why + ")"),
              std::string::npos)
        << log;
    const std::string verify = "校验 Verify:" + std::to_string(app.Range.CRC) + "-" +
                               std::to_string(ImageOf(file).Crc2) + "-成功 Successful\n";
    const std::size_t verifyAt = log.find(verify);
    ASSERT_NE(verifyAt, std::string::npos) << log;
    const std::size_t next = verifyAt + verify.size();
    EXPECT_NE(log.find(note + "\n", next), std::string::npos);
    EXPECT_LT(log.find(note + "\n", next), log.find('\n', next) + 1) << "the line right after the verify's";
    const std::string simLog = ReadAll(Path("sim.log"));
    EXPECT_NE(simLog.find("cmd=2 "), std::string::npos);
    EXPECT_NE(simLog.find("cmd=3 "), std::string::npos);

    // The command line's own lines: the same line right after the verify's.
    const std::vector<std::string> lines = LogTexts(run({"verify", file}).Out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], verify.substr(0, verify.size() - 1));
    EXPECT_EQ(lines.back(), note);
    // A file without such lines has no such line, and counts none.
    const std::vector<std::string> plain = LogTexts(run({"verify", kSamples + "app.hex"}).Out);
    EXPECT_EQ(plain.back().rfind("校验 Verify:", 0), 0u) << plain.back();
    EXPECT_EQ(SummaryOf(run({"--json", "verify", kSamples + "app.hex"}).Out)["unverified_lines"], 0);
    EXPECT_TRUE(SummaryOf(run({"--json", "version"}).Out)["unverified_lines"].is_null());
}

}  // namespace
}  // namespace bootload::testing
