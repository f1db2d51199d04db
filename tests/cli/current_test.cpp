// update --skip-current and the check verb against bootload-sim holding a
// flash given beforehand (--flash-file): a controller is spared the erase and
// the write only when its whole program flash is what the update would
// leave; anything else, a wrong answer included, updates it as usual.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "protocol/Crc16.h"
#include "tests/support/FlashCheck.h"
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

struct CurrentCase {
    const char* Name;
    // Makes the flash the controller holds before the run from the file's image.
    std::function<void(const TFileImage& app, std::vector<std::uint8_t>& flash)> Flash;
    bool BadVerify;  // the controller answers every verify with a wrong CRC
    const char* Result;
};
void PrintTo(const CurrentCase& c, std::ostream* os) { *os << c.Name; }

class Current : public TempDir, public ::testing::WithParamInterface<CurrentCase> {};

TEST_P(Current, OnlyAFlashHoldingWhatTheUpdateWouldLeaveIsSparedTheEraseAndTheWrite) {
    const CurrentCase& c = GetParam();
    const std::string file = kSamples + "app.hex";
    const TFileImage app = ImageOf(file);
    std::vector<std::uint8_t> flash = app.Image;
    c.Flash(app, flash);
    const std::string flashFile = Path("flash.bin");
    std::ofstream(flashFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(flash.data()), static_cast<std::streamsize>(flash.size()));

    std::vector<std::string> simArgs{"--bind", "127.0.0.90", "--port", "0", "--flash-file", flashFile, "--log"};
    // The controller that lies: the simulator's own address (127.0.0.1 under Wine).
    if (c.BadVerify) simArgs.insert(simArgs.end(), {"--bad-verify", TestLoopback("127.0.0.90")});
    TSimProcess sim(simArgs, 10000, Path("sim.log"));
    const std::vector<std::string> client{"--bind", "127.0.0.1",   "--local-port", "0",
                                          "--ip",   sim.Address(), "--port",       std::to_string(sim.Port()),
                                          "--json"};

    // The check alone changes nothing and says the same.
    std::vector<std::string> args = client;
    args.insert(args.end(), {"check", file});
    const TRunResult check = RunProgram("bootload", args);
    const bool current = std::string(c.Result) == "current";
    EXPECT_EQ(check.Exit, current ? 0 : 1) << check.Out << check.Err;
    EXPECT_EQ(SummaryOf(check.Out)["result"], current ? "current" : "failed");

    args = client;
    args.insert(args.end(), {"--skip-current", "update", file});
    const TRunResult r = RunProgram("bootload", args);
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
    if (std::string(c.Result) == "ok") {
        const std::string after = ReadAll(flashFile);
        EXPECT_TRUE(after == std::string(app.Image.begin(), app.Image.end()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Current,
    ::testing::Values(
        CurrentCase{"HoldsTheFile", [](const TFileImage&, std::vector<std::uint8_t>&) {}, false, "current"},
        CurrentCase{
            "HoldsAnotherFile",
            [](const TFileImage&, std::vector<std::uint8_t>& flash) { flash = ImageOf(kSamples + "blink.hex").Image; },
            false, "ok"},
        // An older, longer firmware left bytes beyond the file's range.
        CurrentCase{
            "OldBytesBeyondTheRange",
            [](const TFileImage&, std::vector<std::uint8_t>& flash) { std::fill(flash.end() - 16, flash.end(), 0x00); },
            false, "ok"},
        // A content whose CRC over the whole range matches the file's by
        // chance: one byte of the first half changed, and the range's last
        // two bytes chosen so that the range's CRC is the file's again.
        CurrentCase{
            "WholeRangeMatchesByChance",
            [](const TFileImage& app, std::vector<std::uint8_t>& flash) {
                const std::size_t start = app.Range.Start - FlashBase;
                const std::size_t size = app.Range.Size;
                flash[start + 1] ^= 0xFF;
                const std::uint16_t before = CalcCRC(flash.data() + start, static_cast<std::int64_t>(size - 2));
                for (unsigned v = 0; v < 0x10000; ++v) {
                    const std::uint8_t last[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
                    if (CalcCRCFrom(before, last, 2) != app.Range.CRC) continue;
                    flash[start + size - 2] = last[0];
                    flash[start + size - 1] = last[1];
                    break;
                }
                ASSERT_EQ(CalcCRC(flash.data() + start, static_cast<std::int64_t>(size)), app.Range.CRC);
            },
            false, "ok"},
        // A wrong answer is no proof: the controller is updated, and its
        // verify then fails as it would without the check.
        CurrentCase{"WrongAnswers", [](const TFileImage&, std::vector<std::uint8_t>&) {}, true, "failed"}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace bootload::testing
