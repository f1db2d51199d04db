// Soak: whole updates against a controller that loses, repeats, delays,
// corrupts and replays answers. The protocol has no sequence numbers, so a
// late acknowledgement can make the write skip a packet; the verify must catch
// every such case. After each run the controller's flash is compared with the
// file's image: an update that reports success must have written it exactly.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "tests/support/FlashCheck.h"
#include "tests/support/RunProgram.h"
#include "tools/process/SimProcess.h"

namespace bootload::testing {
namespace {

namespace fs = std::filesystem;

// An unset variable gives the fallback. Text that is not a number becomes 0 through atoi, so the
// soak then does no runs and its last expectation fails.
int EnvInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v ? std::atoi(v) : fallback;
}

TEST(Soak, NoUpdateSucceedsWhileTheFlashDiffersFromTheImage) {
    const int runs = EnvInt("BOOTLOAD_SOAK_RUNS", 24);
    const int slots = 3;  // updates running at once, each with its own controller address
    const std::string file = std::string(BOOTLOAD_SOURCE_DIR) + "/firmware/samples/blink.hex";

    const std::vector<std::uint8_t> image = ImageOf(file).Image;

    const fs::path dir = fs::temp_directory_path() / ("bootload-soak-" + ProcessTag());
    fs::create_directories(dir);
    // The workers share these counters without a lock. `next` hands out the run numbers.
    std::atomic<int> next{0}, succeeded{0}, failedCleanly{0}, falseSuccess{0}, flashDiffered{0};
    std::mutex reportMutex;
    std::vector<std::string> problems;

    auto worker = [&](int slot) {
        // The slot's number completes the last part of the address: slot 0 ends in 130, slot 2 in
        // 132.
        const std::string address = "127.0.0.1" + std::to_string(30 + slot);
        // The increment is atomic, so no two workers get the same run. A worker ends when its
        // number reaches `runs`.
        for (int run; (run = next++) < runs;) {
            const std::string dump = (dir / ("flash-" + std::to_string(run) + ".bin")).string();
            // The seed follows the run and not the slot, so it does not depend on which thread
            // takes the run.
            const int seed = 1000 + run;
            RunResult r;
            int simExit = 0;
            {
                SimProcess sim({"--bind",   address, "--port",        "0",    "--seed",        std::to_string(seed),
                                "--drop",   "0.02",  "--drop-answer", "0.02", "--dup",         "0.05",
                                "--delay",  "0.04",  "--delay-ms",    "2700", "--corrupt",     "0.03",
                                "--replay", "0.05",  "--flash-dump",  dump,   "--max-runtime", "300"});
                r = RunProgram("bootload", {"--fast", "--bind", "127.0.0.1", "--local-port", "0", "--ip", sim.Address(),
                                            "--port", std::to_string(sim.Port()), "update", file});
                // The simulator is stopped before its dump is measured and compared, so the file
                // is no longer being written.
                simExit = sim.Stop();
            }
            // With an error code a missing dump does not throw: file_size then yields the largest
            // value, which cannot equal the image's size, and `dumped` is false.
            std::error_code ec;
            const bool dumped = fs::file_size(dump, ec) == image.size();
            const std::string difference = FlashDifference(dump, image);
            fs::remove(dump);
            const bool same = difference.empty();
            if (!same) ++flashDiffered;
            // Taken after the file work, so the workers wait for each other only while recording.
            // It guards `problems`.
            std::lock_guard lock(reportMutex);
            // Tested first, because without a whole dump from a simulator that ended well, the
            // update's own result cannot be judged.
            if (simExit != 0 || !dumped) {
                problems.push_back("seed " + std::to_string(seed) + ": simulator exit " + std::to_string(simExit));
            } else if (r.Exit == 0 && same) {
                ++succeeded;
            } else if (r.Exit == 0) {
                ++falseSuccess;
                problems.push_back("seed " + std::to_string(seed) + ": reported success, " + difference + "\n" + r.Out);
            } else if (r.Exit == 1) {
                ++failedCleanly;
            } else {
                problems.push_back("seed " + std::to_string(seed) + ": exit " + std::to_string(r.Exit) + "\n" + r.Out +
                                   r.Err);
            }
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(slots);
    for (int s = 0; s < slots; ++s) threads.emplace_back(worker, s);
    // The join comes before the folder is removed and the results are read, since the workers use
    // both.
    for (auto& t : threads) t.join();
    fs::remove_all(dir);

    std::printf("soak: %d runs, %d succeeded, %d failed cleanly, %d succeeded falsely (flash differed in %d)\n", runs,
                succeeded.load(), failedCleanly.load(), falseSuccess.load(), flashDiffered.load());
    for (const auto& p : problems) ADD_FAILURE() << p;
    EXPECT_EQ(falseSuccess.load(), 0);
    // A simulator failure, a false success or an exit code other than 0 and 1 enters neither
    // counter and leaves the sum short of `runs`.
    EXPECT_EQ(succeeded + failedCleanly, runs);
    EXPECT_GT(succeeded.load(), 0) << "faults so frequent that nothing got through tells nothing";
}

}  // namespace
}  // namespace bootload::testing
