// The update sequence against bootload-sim as its own process: the window's
// lines in their order, the write's progress with its total, the stop at the
// first failure, and attempts from the first step again.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "tools/process/SimProcess.h"
#include "tools/process/TestHost.h"
#include "update/Sequence.h"

namespace bootload::update {
namespace {

using testing::SimProcess;
using testing::TestLoopback;

// Everything the sequence reports, in order.
class Recorder : public EventSink {
public:
    void OnEvent(const Event& e) override {
        switch (e.Kind) {
            case Event::StepEnd:
                Steps.push_back(e);
                Heard.push_back(e.Text);
                break;
            case Event::Progress:
                Progress({e.Done, e.Total});
                break;
            case Event::Retry:
                Heard.push_back(std::to_string(e.Attempt) + "/" + std::to_string(e.Attempts) + " " + e.Text);
                break;
            case Event::Line:  // a stop
                Heard.push_back(e.Text);
                break;
            default:
                break;
        }
    }
    virtual void Progress(const StepProgress& p) { Progresses.push_back(p); }

    ControllerEvents Events{*this, "controller"};
    std::vector<Event> Steps;  // each step's end
    std::vector<StepProgress> Progresses;
    std::vector<std::string> Heard;  // step lines, retries and stops
};

class SequenceTest : public ::testing::Test {
protected:
    SequenceTest() {
        ClientOptions options;
        options.LocalAddress = TestLoopback("127.0.0.1");
        options.LocalPort = 0;
        FClient = std::make_unique<TMyUDP>(FPlatform, options);
        std::int32_t lines = 0;
        EXPECT_TRUE(FHex.ReadHEXfile(BOOTLOAD_SOURCE_DIR "/firmware/samples/blink.hex", lines));
        FClient->HEXEditer = &FHex;
    }
    ClientLink& Client(const std::string& address, std::uint16_t port) {
        FClient->Open(address, port);
        FLink = std::make_unique<ClientLink>(*FClient, nullptr);
        return *FLink;
    }

    // A client that stops when stop is set (the operator's Ctrl+C or Stop button).
    void StoppedBy(const std::atomic<bool>& stop) {
        ClientOptions options;
        options.LocalAddress = TestLoopback("127.0.0.1");
        options.LocalPort = 0;
        options.Stop = &stop;
        FLink.reset();
        FClient = std::make_unique<TMyUDP>(FPlatform, options);
        FClient->HEXEditer = &FHex;
    }

    StdPlatform FPlatform;
    THEXEditer FHex;
    std::unique_ptr<TMyUDP> FClient;
    std::unique_ptr<ClientLink> FLink;  // ends before the client it hooks
};

TEST_F(SequenceTest, AWholeUpdateLogsTheWindowsLinesAndTheWritesProgressCarriesItsTotal) {
    SimProcess sim({"--bind", "127.0.0.160", "--port", "0", "--bootloader-version", "3.7"});
    Recorder heard;
    const SequenceResult r = RunSequence(Client(sim.Address(), sim.Port()), {}, heard.Events);

    EXPECT_TRUE(r.Ok) << r.Reason;
    EXPECT_FALSE(r.FailedStep.has_value());
    EXPECT_EQ(r.Version, "3.7");
    ASSERT_EQ(heard.Steps.size(), 5u);
    EXPECT_EQ(heard.Heard[0], "版本 Version:3.7-成功 Successful");
    EXPECT_EQ(heard.Heard[1], "擦除 Erase-成功 Successful");
    EXPECT_EQ(heard.Heard[2], "写入芯片 Write-成功 Successful");
    EXPECT_EQ(heard.Heard[3].rfind("校验 Verify:", 0), 0u) << heard.Heard[3];
    EXPECT_EQ(heard.Heard[4], "运行固件 Run-成功 Successful");
    for (std::size_t i = 0; i < heard.Steps.size(); ++i) {
        EXPECT_EQ(heard.Steps[i].Step, UpdateSteps[i]);
        EXPECT_TRUE(heard.Steps[i].Reason.empty());
        EXPECT_EQ(heard.Steps[i].Resent, 0);
    }

    // From the first line to the last, each report with the file's own count.
    ASSERT_FALSE(heard.Progresses.empty());
    EXPECT_EQ(heard.Progresses.front().Done, 0);
    EXPECT_EQ(heard.Progresses.back().Done, FHex.Count());
    for (const StepProgress& p : heard.Progresses) EXPECT_EQ(p.Total, FHex.Count());
}

TEST_F(SequenceTest, StopsAtTheFirstFailureWithTheClientsReason) {
    SimProcess sim({"--bind", "127.0.0.161", "--port", "0", "--bad-verify", TestLoopback("127.0.0.161")});
    Recorder heard;
    SequenceOptions options;
    const SequenceResult r = RunSequence(Client(sim.Address(), sim.Port()), options, heard.Events);

    EXPECT_FALSE(r.Ok);
    ASSERT_TRUE(r.FailedStep.has_value());
    EXPECT_EQ(*r.FailedStep, StepId::Verify);
    EXPECT_NE(r.Reason.find("differs from the file's"), std::string::npos) << r.Reason;
    ASSERT_EQ(heard.Steps.size(), 4u);  // the run is never asked for
    EXPECT_FALSE(heard.Steps.back().Ok);
    EXPECT_EQ(heard.Steps.back().Reason, r.Reason);
    EXPECT_EQ(heard.Steps.back().Text.substr(heard.Steps.back().Text.size() - std::string("-失败 fail").size()),
              "-失败 fail");
}

TEST_F(SequenceTest, RetriesStartAgainFromTheFirstStepUntilTheAttemptsAreUsed) {
    // Nobody answers at this address.
    Recorder heard;
    SequenceOptions options;
    options.Retries = 1;
    const SequenceResult r = RunSequence(Client("127.0.0.162", 6234), options, heard.Events);

    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.FailedStep, StepId::Version);
    EXPECT_EQ(r.Reason, "no answer from 127.0.0.162:6234 after 1 sending (2.0 s)");
    EXPECT_EQ(heard.Heard, (std::vector<std::string>{
                               "版本 Version:-失败 fail",
                               "2/2 retry 1 of 1: version failed, starting again from the version step",
                               "版本 Version:-失败 fail",
                           }));
}

TEST_F(SequenceTest, ASingleStepRunsAlone) {
    SimProcess sim({"--bind", "127.0.0.163", "--port", "0"});
    Recorder heard;
    SequenceOptions options;
    const std::array<StepId, 1> erase{StepId::Erase};
    options.Steps = erase;
    const SequenceResult r = RunSequence(Client(sim.Address(), sim.Port()), options, heard.Events);
    EXPECT_TRUE(r.Ok);
    EXPECT_TRUE(r.Version.empty());  // never read
    EXPECT_EQ(heard.Heard, std::vector<std::string>{"擦除 Erase-成功 Successful"});
    EXPECT_TRUE(heard.Progresses.empty());
}

// A stop requested during the write: no further packet, no retry, and the
// run says where it stopped; a stop before the start sends nothing.
TEST_F(SequenceTest, AStopEndsTheRunAtTheStepUnderWayWithoutARetry) {
    SimProcess sim({"--bind", "127.0.0.164", "--port", "0"});
    std::atomic<bool> stop{false};
    StoppedBy(stop);
    Recorder heard;
    SequenceOptions options;
    options.Retries = 2;
    options.Stop = &stop;
    struct StopAtHalf : Recorder {
        std::atomic<bool>* Flag = nullptr;
        void Progress(const StepProgress& p) override {
            Recorder::Progress(p);
            if (p.Done * 2 >= p.Total) *Flag = true;
        }
    } halfway;
    halfway.Flag = &stop;
    const SequenceResult r = RunSequence(Client(sim.Address(), sim.Port()), options, halfway.Events);
    EXPECT_FALSE(r.Ok);
    EXPECT_TRUE(r.Interrupted);
    EXPECT_EQ(r.Attempts, 1);
    ASSERT_TRUE(r.FailedStep.has_value());
    EXPECT_EQ(*r.FailedStep, StepId::Write);
    EXPECT_EQ(r.Reason, "interrupted during write");
    EXPECT_EQ(halfway.Heard, (std::vector<std::string>{"版本 Version:1.2-成功 Successful", "擦除 Erase-成功 Successful",
                                                       "interrupted during write"}));
    ASSERT_FALSE(halfway.Progresses.empty());
    EXPECT_LT(halfway.Progresses.back().Done, halfway.Progresses.back().Total);  // no packet after the stop

    const SequenceResult before = RunSequence(Client(sim.Address(), sim.Port()), options, heard.Events);
    EXPECT_TRUE(before.Interrupted);
    EXPECT_EQ(*before.FailedStep, StepId::Version);
    EXPECT_EQ(heard.Heard, (std::vector<std::string>{"interrupted during version"}));
}

}  // namespace
}  // namespace bootload::update
