// The system timer's resolution while a run or a scan is under way: through
// the platform's seam, fake calls count the request and its release on every
// platform (a holder alone, holders that overlap, a period the system refuses,
// a whole run, a refused run, a scan); the system's own calls ask Windows for
// its millisecond and nothing elsewhere.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/IPv4Address.h"
#include "platform/TimerResolution.h"
#include "protocol/Timing.h"
#include "tools/process/TestHost.h"
#include "update/Run.h"
#include "update/ScanRun.h"

namespace bootload::update {
namespace {

using testing::TestLoopback;

std::atomic<int> begun{0};
std::atomic<int> ended{0};
std::atomic<unsigned> asked{0};

unsigned CountBegin(unsigned ms) {
    asked = ms;
    ++begun;
    return 0;
}
unsigned CountEnd(unsigned) {
    ++ended;
    return 0;
}
unsigned RefuseBegin(unsigned ms) {
    asked = ms;
    ++begun;
    return 97;  // winmm's TIMERR_NOCANDO
}

// Periods held now: asked for and not yet given back.
int Holding() { return begun - ended; }

class CountedTimer : public ::testing::Test {
protected:
    void SetUp() override {
        begun = 0;
        ended = 0;
        asked = 0;
        before_ = TimerResolution::ReplaceCalls({CountBegin, CountEnd});
    }
    void TearDown() override { TimerResolution::ReplaceCalls(before_); }

private:
    TimerResolution::Calls before_;
};

TEST_F(CountedTimer, AHolderAsksForItsPeriodAndGivesItBackOnceHoweverManyOverlap) {
    {
        const TimerResolution outer(Timing.TimerResolutionMs);
        EXPECT_TRUE(outer.Held());
        EXPECT_EQ(asked, 1u);
        EXPECT_EQ(Holding(), 1);
        {
            const TimerResolution inner(Timing.TimerResolutionMs);
            EXPECT_EQ(Holding(), 2);
        }
        EXPECT_EQ(Holding(), 1);
    }
    EXPECT_EQ(begun, 2);
    EXPECT_EQ(ended, 2);

    // A period the system refused is not given back.
    TimerResolution::ReplaceCalls({RefuseBegin, CountEnd});
    {
        const TimerResolution refused(Timing.TimerResolutionMs);
        EXPECT_FALSE(refused.Held());
    }
    EXPECT_EQ(begun, 3);
    EXPECT_EQ(ended, 2);
}

// Hears when the run begins and ends how many periods are held.
class HoldingHeard : public EventSink {
public:
    void OnBegin() override { AtBegin = Holding(); }
    void OnEvent(const Event&) override {}
    void OnFinish(const std::vector<ControllerResult>&) override { AtFinish = Holding(); }
    int AtBegin = -1;
    int AtFinish = -1;
};

TEST_F(CountedTimer, ARunHoldsTheMillisecondFromItsBeginToItsFinishAndARefusedOneAsksNothing) {
    // Stopped before it starts: nothing is sent, nothing needs to answer.
    const std::atomic<bool> stop{true};
    RunRequest request;
    request.Targets = TargetsOf({"127.0.0.178", "127.0.0.179"});
    request.Client.LocalAddress = TestLoopback("127.0.0.1");
    request.Client.LocalPort = 0;
    request.Parallel = 2;
    request.Client.Stop = &stop;
    HoldingHeard heard;
    const RunResult run = update::Run(request, heard);
    ASSERT_EQ(run.Controllers.size(), 2u);
    EXPECT_EQ(heard.AtBegin, 1);
    EXPECT_EQ(heard.AtFinish, 1);
    EXPECT_EQ(asked, Timing.TimerResolutionMs);
    EXPECT_EQ(begun, 1);
    EXPECT_EQ(ended, 1);

    // A run refused before anything is sent never holds the timer.
    begun = 0;
    ended = 0;
    request.Targets = TargetsOf({"127.0.0.178", "no-such-controller.invalid"});
    HoldingHeard refusedHeard;
    const RunResult refused = update::Run(request, refusedHeard);
    EXPECT_FALSE(refused.Refusal.empty());
    EXPECT_EQ(begun, 0);
    EXPECT_EQ(ended, 0);
}

TEST_F(CountedTimer, AScanHoldsTheMillisecondWhileItAsksAndGivesItBack) {
    const std::atomic<bool> stop{true};
    ScanRequest request;
    request.Ranges = {"127.0.0.180"};
    request.Options.LocalAddress = TestLoopback("127.0.0.1");
    request.Options.Stop = &stop;
    ScanSink sink;
    const ScanResult result = update::Scan(request, sink);
    EXPECT_TRUE(result.BindError.empty()) << result.BindError;
    EXPECT_EQ(asked, Timing.TimerResolutionMs);
    EXPECT_EQ(begun, 1);
    EXPECT_EQ(ended, 1);
}

TEST(TimerResolution, TheSystemGrantsWindowsMillisecondAndIsAskedNothingElsewhere) {
    const TimerResolution timer(Timing.TimerResolutionMs);
#ifdef _WIN32
    EXPECT_TRUE(timer.Held()) << "timeBeginPeriod(1) was refused";
#else
    EXPECT_FALSE(timer.Held());
    EXPECT_EQ(TimerResolution::SystemCalls().Begin, nullptr);
#endif
}

}  // namespace
}  // namespace bootload::update
