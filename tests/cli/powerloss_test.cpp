// A controller that loses power in the middle of an update comes back in its
// bootloader with part of the new firmware in its flash; the operator's next
// update must bring it back. The simulated controllers keep their flash in a
// file (--flash-file), lose their power after a few program packets
// (--die-after-packets), are killed, and start again on the same file; all
// of them run as their own processes on loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/FlashCheck.h"
#include "tests/support/RunProgram.h"
#include "tools/process/SimProcess.h"
#include "tools/process/TestHost.h"

namespace bootload::testing {
namespace {

namespace fs = std::filesystem;

const std::string kBlink = std::string(BOOTLOAD_SOURCE_DIR) + "/firmware/samples/blink.hex";
// blink.hex takes 9 program packets.
const std::string kDieAfter = "4";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct PowerCase {
    const char* Name;
    int FirstHost;                     // the controllers' addresses: 127.0.20.FirstHost and on
    std::vector<std::string> Options;  // bootload's, before the controllers
    std::vector<std::string> Expect;   // also on stdout or stderr of the update that loses the controller
};

void PrintTo(const PowerCase& c, std::ostream* os) { *os << c.Name; }

class PowerLoss : public ::testing::TestWithParam<PowerCase> {
protected:
    void SetUp() override {
        if (UnderWine()) GTEST_SKIP() << "Wine sends from 127.0.0.1 whatever loopback address a socket asks for";
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir = fs::temp_directory_path() /
              ("bootload-powerloss-" + ProcessTag() + "-" + test.substr(0, test.find('/')) + "-" + GetParam().Name);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string Path(const std::string& name) const { return (dir / name).string(); }

    // Controllers from Address(0) on, with their flash in flash.bin (flash.bin.ADDR when several).
    std::unique_ptr<SimProcess> Start(int count, const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> args{"--bind",       Address(0),       "--port",
                                      "6234",         "--controllers",  std::to_string(count),
                                      "--flash-file", Path("flash.bin")};
        args.insert(args.end(), extra.begin(), extra.end());
        return std::make_unique<SimProcess>(args);
    }
    // Each test of each case on its own addresses, so that they may run at the same time.
    std::string Address(int k) const { return "127.0.20." + std::to_string(GetParam().FirstHost + hostOffset + k); }
    std::string FlashFile(int k, int count) const {
        return count > 1 ? Path("flash.bin." + Address(k)) : Path("flash.bin");
    }
    RunResult Update(int count) const {
        std::vector<std::string> args{"--bind", "127.0.0.1", "--local-port", "0"};
        args.insert(args.end(), GetParam().Options.begin(), GetParam().Options.end());
        for (int k = 0; k < count; ++k) args.insert(args.end(), {"--ip", Address(k)});
        args.insert(args.end(), {"update", kBlink});
        return RunProgram("bootload", args);
    }
    fs::path dir;
    int hostOffset = 0;
};

// Power cut: the process dies at once, without writing anything more.
void CutPower(SimProcess& sim) {
    sim.Child().Kill();
    sim.Child().Wait();
}

// flashFile holds part of the image: written, but not all of it.
void ExpectPartOfTheImage(const std::string& flashFile, const std::vector<std::uint8_t>& image) {
    const std::string flash = ReadFileText(flashFile);
    ASSERT_EQ(flash.size(), image.size()) << flashFile;
    EXPECT_NE(FlashDifference(flashFile, image), "") << flashFile << " holds the whole image already";
    EXPECT_EQ(flash.substr(0, 16), std::string(reinterpret_cast<const char*>(image.data()), 16))
        << flashFile << ": the first packets did not stay written";
}

TEST_P(PowerLoss, TheNextUpdateBringsBackAControllerThatLostPowerHalfWay) {
    const auto image = ImageOf(kBlink).Image;
    auto sim = Start(1, {"--die-after-packets", kDieAfter});
    const RunResult lost = Update(1);
    EXPECT_EQ(lost.Exit, 1) << lost.Out << lost.Err;
    EXPECT_TRUE(Contains(lost.Err, "no answer from " + Address(0) + ":6234 to the packet of lines")) << lost.Err;
    for (const auto& text : GetParam().Expect) EXPECT_TRUE(Contains(lost.Out + lost.Err, text)) << text;
    CutPower(*sim);
    ExpectPartOfTheImage(FlashFile(0, 1), image);

    sim = Start(1);
    const RunResult back = Update(1);
    EXPECT_EQ(back.Exit, 0) << back.Out << back.Err;
    EXPECT_EQ(sim->Stop(), 0);
    EXPECT_EQ(FlashDifference(FlashFile(0, 1), image), "");
}

TEST_P(PowerLoss, InAFleetOnlyTheControllerThatLostPowerFailsAndTheNextUpdateBringsItBack) {
    const int count = 3;
    hostOffset = 5;
    const auto image = ImageOf(kBlink).Image;
    auto sim = Start(count, {"--die-after-packets", kDieAfter, "--die-at", Address(1)});
    const RunResult lost = Update(count);
    EXPECT_EQ(lost.Exit, 1) << lost.Out << lost.Err;
    EXPECT_TRUE(Contains(lost.Err,
                         "bootload: " + Address(1) + ": no answer from " + Address(1) + ":6234 to the packet of lines"))
        << lost.Err;
    for (int k : {0, 2}) EXPECT_FALSE(Contains(lost.Err, "bootload: " + Address(k) + ":")) << lost.Err;
    CutPower(*sim);
    ExpectPartOfTheImage(FlashFile(1, count), image);
    for (int k : {0, 2}) EXPECT_EQ(FlashDifference(FlashFile(k, count), image), "") << Address(k);

    sim = Start(count);
    const RunResult back = Update(count);
    EXPECT_EQ(back.Exit, 0) << back.Out << back.Err;
    EXPECT_EQ(sim->Stop(), 0);
    for (int k = 0; k < count; ++k) EXPECT_EQ(FlashDifference(FlashFile(k, count), image), "") << Address(k);
}

INSTANTIATE_TEST_SUITE_P(Case, PowerLoss,
                         ::testing::Values(PowerCase{"Paced", 10, {}, {}},
                                           PowerCase{"FastWithRetries",
                                                     20,
                                                     {"--fast", "--retries", "1"},
                                                     {"retry 1 of 1: write failed, starting again"}}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace bootload::testing
