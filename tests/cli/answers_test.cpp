// What the command line takes for an answer, against bootload-sim as its own
// process: a stray datagram behind a wrong verify answer cannot turn it into
// a success, the paced write takes the first answer so that a controller
// whose answer time varies loses no more than one wait per lost request, and
// --fast updates finish under loss.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "firmware/HexLine.h"
#include "protocol/Timing.h"
#include "tests/support/FlashCheck.h"
#include "tests/support/Frames.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TempDir.h"
#include "tools/process/SimProcess.h"

namespace bootload::testing {
namespace {

namespace fs = std::filesystem;

const std::string kSamples = std::string(BOOTLOAD_SOURCE_DIR) + "/firmware/samples/";

std::vector<std::string> Args(const SimProcess& sim, std::vector<std::string> tail, bool fast = false) {
    std::vector<std::string> a{"--bind", "127.0.0.1",   "--local-port", "0",
                               "--ip",   sim.Address(), "--port",       std::to_string(sim.Port())};
    if (fast) a.emplace_back("--fast");
    a.insert(a.end(), tail.begin(), tail.end());
    return a;
}

struct StrayCase {
    const char* Name;
    const char* Trailer;  // bootload-sim --verify-trailer
    bool BadVerify;       // the answer itself carries a wrong CRC
    bool Fast;
    int Exit;
};
void PrintTo(const StrayCase& c, std::ostream* os) { *os << c.Name; }

class StrayAfterVerify : public ::testing::TestWithParam<StrayCase> {};

TEST_P(StrayAfterVerify, TheAnswerTakenDecides) {
    const StrayCase& c = GetParam();
    const std::string file = kSamples + "blink.hex";
    std::vector<std::string> simArgs{"--bind", "127.0.0.90", "--port", "0", "--verify-trailer", c.Trailer};
    if (c.BadVerify) simArgs.insert(simArgs.end(), {"--bad-verify", TestLoopback("127.0.0.90")});
    SimProcess sim(simArgs);
    // The flash must hold the file for a right answer to be right.
    ASSERT_EQ(RunProgram("bootload", Args(sim, {"write", file}, c.Fast)).Exit, 0);
    const RunResult r = RunProgram("bootload", Args(sim, {"verify", file}, c.Fast));
    EXPECT_EQ(r.Exit, c.Exit) << r.Out << r.Err;
    const FileImage f = ImageOf(file);
    const std::string line = "校验 Verify:" + std::to_string(f.Range.CRC) + "-" + std::to_string(f.Crc2);
    EXPECT_EQ(LogTexts(r.Out).back(), line + (c.Exit == 0 ? "-成功 Successful" : "-失败 fail"));
    if (c.Exit != 0) {
        EXPECT_NE(r.Err.find("differs from the file's"), std::string::npos) << r.Err;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, StrayAfterVerify,
                         ::testing::Values(StrayCase{"JunkBehindAWrongAnswer", "junk", true, false, 1},
                                           StrayCase{"RunFrameBehindAWrongAnswer", "other-code", true, false, 1},
                                           StrayCase{"JunkBehindAWrongAnswerFast", "junk", true, true, 1},
                                           StrayCase{"RunFrameBehindAWrongAnswerFast", "other-code", true, true, 1},
                                           StrayCase{"JunkBehindARightAnswer", "junk", false, false, 0},
                                           StrayCase{"RunFrameBehindARightAnswerFast", "other-code", false, true, 0}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A file of `records` data lines of 16 bytes in the flash image, written as
// the reader takes it: 17 lines make a program packet.
std::string WriteHexFile(const fs::path& path, int records) {
    auto line = [](std::uint8_t type, std::uint16_t address, const Bytes& data) {
        return RecordFromBytes(Record(type, address, data).data()).Str + "\n";
    };
    std::ofstream out(path, std::ios::binary);
    out << line(4, 0, {0x1D, 0x00});
    for (int k = 0; k < records; ++k) {
        Bytes data(16);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(k * 31 + i * 7);
        out << line(0, static_cast<std::uint16_t>(k * 16), data);
    }
    out << line(1, 0, {});
    return path.string();
}

TEST_F(TempDir, APacedWriteLosesOneWaitPerLostRequestWhateverTheAnswerTimes) {
    // Answers in about a millisecond, one in ten 8 ms later; a few requests
    // lost, by seed. The write takes the first answer within each wait: a
    // lost request costs the one wait that goes by before it is sent again,
    // and nothing else does.
    if (UnderWine()) GTEST_SKIP() << "answers timed to milliseconds";
    const std::string file = WriteHexFile(dir / "jitter.hex", 121 * 17 - 2);  // 121 packets
    const std::vector<std::string> jitter{"--answer-delay", "1", "--delay", "0.1", "--delay-ms", "8"};
    auto write = [&](const std::string& address, const std::string& drop, int seed) {
        std::vector<std::string> simArgs{"--bind", address, "--port", "0",
                                         "--drop", drop,    "--seed", std::to_string(seed)};
        simArgs.insert(simArgs.end(), jitter.begin(), jitter.end());
        SimProcess sim(simArgs);
        const auto start = std::chrono::steady_clock::now();
        RunResult r = RunProgram("bootload", Args(sim, {"write", file}));
        const auto took = std::chrono::steady_clock::now() - start;
        if (r.Exit == 0) {
            // What went into the flash is the file.
            const RunResult v = RunProgram("bootload", Args(sim, {"verify", file}));
            EXPECT_EQ(v.Exit, 0) << v.Out << v.Err;
        }
        return std::pair{r, std::chrono::duration_cast<std::chrono::milliseconds>(took)};
    };
    const auto [clean, cleanTook] = write("127.0.0.91", "0", 1);
    ASSERT_EQ(clean.Exit, 0) << clean.Out << clean.Err;
    int lostInAll = 0;
    for (const int seed : {2, 3}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const auto [r, took] = write("127.0.0.92", "0.02", seed);
        EXPECT_EQ(r.Exit, 0) << r.Out << r.Err;
        const auto texts = LogTexts(r.Out);
        const auto lost = std::count_if(texts.begin(), texts.end(),
                                        [](const std::string& t) { return t.starts_with("Try Again! "); });
        lostInAll += static_cast<int>(lost);
        // One paced wait for each lost request, and a second of leeway for a
        // busy machine: no more.
        EXPECT_LE(took.count(), cleanTook.count() + lost * std::int64_t{Timing.PacketWaitMs()} + 1000)
            << lost << " requests lost; without loss " << cleanTook.count() << " ms";
    }
    EXPECT_GT(lostInAll, 0);  // the seeds do lose requests
}

TEST_F(TempDir, FastUpdatesWithRetriesFinishWhenRequestsAreLost) {
    // Every twentieth request lost, erase and run included: a lost erase or
    // run fails its attempt, and --retries starts again.
    if (UnderWine()) GTEST_SKIP() << "--fast's waits of a few milliseconds, which Wine's scheduler does not keep";
    const std::string file = kSamples + "app.hex";
    const FileImage f = ImageOf(file);
    for (const int seed : {11, 12, 13}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::string dump = (dir / ("flash-" + std::to_string(seed) + ".bin")).string();
        SimProcess sim({"--bind", "127.0.0.93", "--port", "0", "--drop", "0.05", "--seed", std::to_string(seed),
                        "--answer-delay", "0", "--jitter", "1", "--flash-dump", dump});
        const RunResult r = RunProgram("bootload", Args(sim, {"--retries", "2", "update", file}, /*fast=*/true));
        EXPECT_EQ(r.Exit, 0) << r.Out << r.Err;
        ASSERT_EQ(sim.Stop(), 0);
        EXPECT_EQ(FlashDifference(dump, f.Image), "");
    }
}

}  // namespace
}  // namespace bootload::testing
