// The scanner against scripted controllers on real loopback sockets: which
// datagrams count as an answer, how many probes are out at once, and Stop.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/Scanner.h"
#include "tests/support/FakeController.h"

namespace bootload::testing {
namespace {

constexpr const char* kScannerAddress = "127.0.20.100";

class ScannerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (UnderWine()) GTEST_SKIP() << "Wine sends from 127.0.0.1 whatever loopback address a socket asks for";
    }

    // Controllers on base + 1, base + 2, ... all on one port (the first's).
    void StartControllers(const std::string& base, const std::vector<TFakeController::TScript>& scripts) {
        for (std::size_t k = 0; k < scripts.size(); ++k)
            controllers.push_back(std::make_unique<TFakeController>(base + std::to_string(k + 1), scripts[k],
                                                                    controllers.empty() ? 0 : Port()));
    }
    std::uint16_t Port() const { return controllers.front()->Port(); }
    std::vector<IPv4> Addresses() const {
        std::vector<IPv4> all;
        for (const auto& c : controllers) all.push_back(*ParseIPv4(c->Address()));
        return all;
    }
    TScanOptions Options(int parallel, bool fast) const {
        TScanOptions o;
        o.LocalAddress = kScannerAddress;
        o.Port = Port();
        o.Parallel = parallel;
        o.Fast = fast;
        return o;
    }

    std::vector<std::unique_ptr<TFakeController>> controllers;
};

TFakeController::TScript Answer(const TBytes& payload, int delayMs = 0, int times = 1) {
    const TBytes datagram = EncodeFrame(payload);
    return [datagram, delayMs, times](const TBytes&, int) {
        return std::vector<TReply>(static_cast<std::size_t>(times), TReply{datagram, delayMs});
    };
}

TFakeController::TScript Raw(TBytes datagram) {
    return [datagram](const TBytes&, int) { return std::vector<TReply>{{datagram, 0}}; };
}

TEST_F(ScannerTest, OnlyAValidVersionAnswerFromTheAddressAndPortAskedWithinTwoSecondsCounts) {
    const TBytes frame = EncodeFrame(EncodePayload(TReadVerAnswer{.Major = 7, .Minor = 7}));
    TBytes badCrc = frame;
    badCrc[badCrc.size() - 2] ^= 0x01;  // a CRC byte (no control byte either way)
    TBytes tooLong(200 - frame.size(), 0x00);
    tooLong.insert(tooLong.end(), frame.begin(), frame.end());  // 200 bytes, a valid frame at the end

    // Each way of waiting against controllers of its own (a late answer must
    // not reach the next scan).
    for (bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast" : "looking every 2 ms");
        const std::string base = fast ? "127.0.23." : "127.0.20.";
        controllers.clear();
        // Answers from elsewhere, sent when controller .9 (which never answers
        // itself) is asked: from an address not asked, and from .9's address
        // but another port.
        UdpSocket unasked(base + "99", 0);
        UdpSocket otherPort(base + "9", 0);
        std::atomic<std::uint16_t> scannerPort{0};
        const TBytes good = EncodeFrame(EncodePayload(TReadVerAnswer{.Major = 9, .Minor = 9}));
        const TFakeController::TScript impostors = [&](const TBytes&, int) {
            in_addr to{};
            inet_pton(AF_INET, kScannerAddress, &to);
            unasked.SendTo(to, scannerPort, good.data(), good.size());
            otherPort.SendTo(to, scannerPort, good.data(), good.size());
            return std::vector<TReply>{};
        };
        StartControllers(base, {
                                   Answer({CmdReadVer, 1, 2}),          // .1 found, 1.2
                                   Answer({CmdErase, 1, 2}),            // .2 another command's code
                                   Answer({CmdReadVer, 1}),             // .3 too short for a version
                                   Answer({CmdReadVer, 1, 2}, 2300),    // .4 after the wait
                                   Raw(badCrc),                         // .5 a broken frame
                                   Answer({CmdReadVer, 10, 0}, 0, 3),   // .6 found once, answering thrice
                                   Raw(tooLong),                        // .7 200 bytes: never an answer
                                   Answer({CmdReadVer, 255, 0, 9, 9}),  // .8 found, a longer answer is fine
                                   impostors,                           // .9 silent, others answer for it
                               });
        TScanner scanner(Options(16, fast));
        scannerPort = scanner.LocalPort();
        std::vector<TScanAnswer> found;
        std::vector<TScanProgress> progress;
        scanner.OnFound = [&](const TScanAnswer& a) { found.push_back(a); };
        scanner.OnProgress = [&](const TScanProgress& p) { progress.push_back(p); };
        const auto answers = scanner.Scan(Addresses());

        ASSERT_EQ(answers.size(), 3u);
        EXPECT_EQ(IPv4Text(answers[0].Address), base + "1");
        EXPECT_EQ(answers[0].Version, "1.2");
        EXPECT_EQ(IPv4Text(answers[1].Address), base + "6");
        EXPECT_EQ(answers[1].Version, "10.0");
        EXPECT_EQ(IPv4Text(answers[2].Address), base + "8");
        EXPECT_EQ(answers[2].Version, "255.0");
        for (const auto& a : answers) EXPECT_TRUE(a.Ms >= 0 && a.Ms < 2000) << a.Ms;
        EXPECT_EQ(found.size(), 3u);  // each once, as it arrived
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back().Done, 9u);
        EXPECT_EQ(progress.back().Total, 9u);
        EXPECT_EQ(progress.back().Found, 3u);
        for (const auto& c : controllers) EXPECT_EQ(c->Requests(), std::vector<TBytes>{{CmdReadVer}}) << c->Address();
        // The request is the version step's datagram.
        EXPECT_EQ(controllers[0]->RawRequests()[0], EncodeFrame(EncodePayload(TReadVerRequest{})));
    }
}

TEST_F(ScannerTest, KeepsAtMostParallelProbesOutAndAsksEachAddressOnce) {
    // Each answers after 400 ms: until the first answer, only two requests may have left.
    StartControllers("127.0.21.", std::vector<TFakeController::TScript>(5, Answer({CmdReadVer, 1, 2}, 400)));
    TScanner scanner(Options(2, true));
    std::size_t requestsAtFirstAnswer = 0;
    scanner.OnFound = [&](const TScanAnswer&) {
        if (requestsAtFirstAnswer > 0) return;
        for (const auto& c : controllers) requestsAtFirstAnswer += c->Requests().size();
    };
    std::vector<IPv4> addresses = Addresses();
    addresses.push_back(addresses[0]);  // listed twice, asked once
    std::vector<TScanProgress> progress;
    scanner.OnProgress = [&](const TScanProgress& p) { progress.push_back(p); };
    const auto answers = scanner.Scan(addresses);
    EXPECT_EQ(requestsAtFirstAnswer, 2u);
    EXPECT_EQ(answers.size(), 5u);
    for (const auto& c : controllers) EXPECT_EQ(c->Requests().size(), 1u) << c->Address();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().Total, 5u);
}

TEST_F(ScannerTest, StopEndsTheScanWithWhatAnsweredSoFar) {
    StartControllers("127.0.22.", std::vector<TFakeController::TScript>(4, Answer({CmdReadVer, 1, 2}, 50)));
    TScanner scanner(Options(1, false));
    scanner.OnFound = [&](const TScanAnswer&) { scanner.Stop(); };
    const auto answers = scanner.Scan(Addresses());
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(IPv4Text(answers[0].Address), "127.0.22.1");
    for (std::size_t k = 1; k < controllers.size(); ++k) EXPECT_TRUE(controllers[k]->Requests().empty());
}

TEST_F(ScannerTest, ABindThatFailsThrows) {
    UdpSocket taken(kScannerAddress, 0);
    TScanOptions o;
    o.LocalAddress = kScannerAddress;
    o.LocalPort = taken.LocalPort();
    EXPECT_THROW(TScanner{o}, SocketError);
}

}  // namespace
}  // namespace bootload::testing
