// The scanner against scripted controllers on real loopback sockets: which
// datagrams count as an answer, that requests do not wait for answers, a
// refused send sent again, and Stop; the pacer's shape on a clock of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "protocol/ScanPacer.h"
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
    void StartControllers(const std::string& base, const std::vector<FakeController::Script>& scripts) {
        for (std::size_t k = 0; k < scripts.size(); ++k)
            controllers.push_back(std::make_unique<FakeController>(base + std::to_string(k + 1), scripts[k],
                                                                   controllers.empty() ? 0 : Port()));
    }
    std::uint16_t Port() const { return controllers.front()->Port(); }
    std::vector<IPv4> Addresses() const {
        std::vector<IPv4> all;
        for (const auto& c : controllers) all.push_back(*ParseIPv4(c->Address()));
        return all;
    }
    ScanOptions Options(bool fast, int rate = Timing.ScanRatePerSecond) const {
        ScanOptions o;
        o.LocalAddress = kScannerAddress;
        o.Port = Port();
        o.Rate = rate;
        o.Fast = fast;
        return o;
    }

    std::vector<std::unique_ptr<FakeController>> controllers;
};

FakeController::Script Answer(const Bytes& payload, int delayMs = 0, int times = 1) {
    const Bytes datagram = EncodeFrame(payload);
    return [datagram, delayMs, times](const Bytes&, int) {
        return std::vector<Reply>(static_cast<std::size_t>(times), Reply{datagram, delayMs});
    };
}

FakeController::Script Raw(Bytes datagram) {
    return [datagram](const Bytes&, int) { return std::vector<Reply>{{datagram, 0}}; };
}

TEST_F(ScannerTest, OnlyAValidVersionAnswerFromTheAddressAndPortAskedWithinTwoSecondsCounts) {
    const Bytes frame = EncodeFrame(EncodePayload(ReadVerAnswer{.Major = 7, .Minor = 7}));
    Bytes badCrc = frame;
    badCrc[badCrc.size() - 2] ^= 0x01;  // a CRC byte (no control byte either way)
    Bytes tooLong(200 - frame.size(), 0x00);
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
        const Bytes good = EncodeFrame(EncodePayload(ReadVerAnswer{.Major = 9, .Minor = 9}));
        const FakeController::Script impostors = [&](const Bytes&, int) {
            in_addr to{};
            inet_pton(AF_INET, kScannerAddress, &to);
            unasked.SendTo(to, scannerPort, good.data(), good.size());
            otherPort.SendTo(to, scannerPort, good.data(), good.size());
            return std::vector<Reply>{};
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
                                   Raw({}),                             // .10 an empty datagram
                               });
        Scanner scanner(Options(fast));
        scannerPort = scanner.LocalPort();
        std::vector<ScanAnswer> found;
        std::vector<ScanProgress> progress;
        scanner.OnFound = [&](const ScanAnswer& a) { found.push_back(a); };
        scanner.OnProgress = [&](const ScanProgress& p) { progress.push_back(p); };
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
        EXPECT_EQ(progress.back().Done, 10u);
        EXPECT_EQ(progress.back().Total, 10u);
        EXPECT_EQ(progress.back().Found, 3u);
        EXPECT_EQ(progress.back().Sent, 3u + 7u * static_cast<std::size_t>(Timing.ScanTries));
        EXPECT_EQ(progress.back().Empty, static_cast<std::size_t>(Timing.ScanTries));  // one for each ask of .10
        // Those that answered were asked once; the others again within their
        // wait, as many times as a scan asks.
        for (std::size_t k = 0; k < controllers.size(); ++k) {
            const bool answered = k == 0 || k == 5 || k == 7;
            const std::vector<Bytes> asked(answered ? 1 : Timing.ScanTries, Bytes{CmdReadVer});
            EXPECT_EQ(controllers[k]->Requests(), asked) << controllers[k]->Address();
        }
        // The request is the version step's datagram.
        EXPECT_EQ(controllers[0]->RawRequests()[0], EncodeFrame(EncodePayload(ReadVerRequest{})));
    }
}

TEST_F(ScannerTest, SendsWithoutWaitingForAnswersAndAsksEachAddressOnce) {
    // Each answers after 400 ms: at the default rate every request has left
    // before the first answer (no count of requests in flight holds them).
    StartControllers("127.0.21.", std::vector<FakeController::Script>(5, Answer({CmdReadVer, 1, 2}, 400)));
    Scanner scanner(Options(true));
    std::size_t requestsAtFirstAnswer = 0;
    scanner.OnFound = [&](const ScanAnswer&) {
        if (requestsAtFirstAnswer > 0) return;
        for (const auto& c : controllers) requestsAtFirstAnswer += c->Requests().size();
    };
    std::vector<IPv4> addresses = Addresses();
    addresses.push_back(addresses[0]);  // listed twice, asked once
    std::vector<ScanProgress> progress;
    scanner.OnProgress = [&](const ScanProgress& p) { progress.push_back(p); };
    const auto answers = scanner.Scan(addresses);
    EXPECT_EQ(requestsAtFirstAnswer, 5u);
    EXPECT_EQ(answers.size(), 5u);
    for (const auto& c : controllers) EXPECT_EQ(c->Requests().size(), 1u) << c->Address();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().Total, 5u);
}

// An address that has not answered is asked again within its wait, as many
// times as asked for, the asks spread evenly over the wait; one that answers
// is asked no more. A controller whose first request (or answer) was lost is
// found by its second ask, with the round trip of that ask.
TEST_F(ScannerTest, AnAddressThatHasNotAnsweredIsAskedAgainWithinItsWait) {
    using Clock = std::chrono::steady_clock;
    std::mutex mutex;
    std::map<std::size_t, std::vector<Clock::time_point>> asked;  // controller -> when each request came
    // Records each request; answers those whose index is in answering.
    const auto recorded = [&](std::size_t k, const std::vector<int>& answering) -> FakeController::Script {
        const Bytes answer = EncodeFrame(EncodePayload(ReadVerAnswer{.Major = 1, .Minor = 2}));
        return [&, k, answering, answer](const Bytes&, int index) {
            std::lock_guard lock(mutex);
            asked[k].push_back(Clock::now());
            const bool answers = std::find(answering.begin(), answering.end(), index) != answering.end();
            return answers ? std::vector<Reply>{{answer, 0}} : std::vector<Reply>{};
        };
    };
    for (const int tries : {1, 2, Timing.ScanTriesHighest}) {
        SCOPED_TRACE("tries " + std::to_string(tries));
        controllers.clear();
        asked.clear();
        StartControllers("127.0.25.", {
                                          recorded(0, {0}),  // .1 answers at once
                                          recorded(1, {1}),  // .2 its first request is lost
                                          recorded(2, {}),   // .3 silent
                                      });
        ScanOptions options = Options(false);
        options.Tries = tries;
        Scanner scanner(options);
        ScanProgress last;
        scanner.OnProgress = [&](const ScanProgress& p) { last = p; };
        const auto answers = scanner.Scan(Addresses());

        std::lock_guard lock(mutex);
        std::vector<std::string> found;
        found.reserve(answers.size());
        for (const auto& a : answers) found.push_back(IPv4Text(a.Address));
        if (tries == 1) {
            EXPECT_EQ(found, std::vector<std::string>{"127.0.25.1"});
        } else {
            EXPECT_EQ(found, (std::vector<std::string>{"127.0.25.1", "127.0.25.2"}));
            EXPECT_LT(answers[1].Ms, 500);  // from its second ask, not its first
        }
        EXPECT_EQ(asked[0].size(), 1u);
        EXPECT_EQ(asked[1].size(), tries == 1 ? 1u : 2u);
        ASSERT_EQ(asked[2].size(), static_cast<std::size_t>(tries));
        EXPECT_EQ(last.Sent, asked[0].size() + asked[1].size() + asked[2].size());
        const auto every = std::chrono::milliseconds(Timing.ScanAskEveryMs(tries));
        for (std::size_t n = 1; n < asked[2].size(); ++n)
            EXPECT_GE(asked[2][n] - asked[2][n - 1], every - std::chrono::milliseconds(20)) << "ask " << n + 1;
        EXPECT_LT(asked[2].back() - asked[2].front(), std::chrono::milliseconds(Timing.CommandWaitMs(CmdReadVer)));
    }
}

TEST_F(ScannerTest, StopEndsTheScanWithWhatAnsweredSoFar) {
    StartControllers("127.0.22.", std::vector<FakeController::Script>(4, Answer({CmdReadVer, 1, 2}, 50)));
    Scanner scanner(Options(false, 1));  // one request a second: the first answer comes long before the second
    scanner.OnFound = [&](const ScanAnswer&) { scanner.Stop(); };
    const auto answers = scanner.Scan(Addresses());
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(IPv4Text(answers[0].Address), "127.0.22.1");
    for (std::size_t k = 1; k < controllers.size(); ++k) EXPECT_TRUE(controllers[k]->Requests().empty());
}

// What the system refuses for the moment is sent again, a few times, before
// the address counts as one that could not be asked; a lasting refusal counts
// at once. The refusals are made up in front of the real socket's send.
TEST_F(ScannerTest, ARequestRefusedForTheMomentIsSentAgain) {
#ifdef _WIN32
    const int noBuffers = WSAENOBUFS, wouldBlock = WSAEWOULDBLOCK, unreachable = WSAEHOSTUNREACH, denied = WSAEACCES;
#else
    const int noBuffers = ENOBUFS, wouldBlock = EAGAIN, unreachable = EHOSTUNREACH, denied = EACCES;
#endif
    struct Case {
        std::vector<int> refusals;  // the error of each sending, until the list runs out
        bool found;
    };
    const std::vector<Case> cases{
        {{noBuffers, wouldBlock}, true},                                // .1 sent the third time
        {{unreachable}, true},                                          // .2 an earlier neighbour's failure
        {std::vector<int>(Timing.ScanSendAttempts, noBuffers), false},  // .3 refused to the last attempt
        {{denied}, false},                                              // .4 refused for good: once
        {{}, true},                                                     // .5 sent at once
    };
    StartControllers("127.0.24.", std::vector<FakeController::Script>(cases.size(), Answer({CmdReadVer, 1, 2})));
    Scanner scanner(Options(false));
    std::mutex mutex;
    std::map<IPv4, std::vector<std::chrono::steady_clock::time_point>> attempts;
    scanner.BeforeSend = [&](IPv4 address, int ask, int attempt) {
        EXPECT_EQ(ask, 1);  // every address that was asked answered at once
        const std::size_t k = address - Addresses()[0];
        {
            std::lock_guard lock(mutex);
            attempts[address].push_back(std::chrono::steady_clock::now());
            EXPECT_EQ(attempts[address].size(), static_cast<std::size_t>(attempt));
        }
        if (static_cast<std::size_t>(attempt) <= cases[k].refusals.size())
            throw SocketError(cases[k].refusals[static_cast<std::size_t>(attempt) - 1], "refused");
    };
    std::vector<IPv4> notAsked;
    scanner.OnSendError = [&](IPv4 address, const std::string& error) {
        notAsked.push_back(address);
        EXPECT_NE(error.find("refused"), std::string::npos) << error;
    };
    ScanProgress last;
    scanner.OnProgress = [&](const ScanProgress& p) { last = p; };
    const auto answers = scanner.Scan(Addresses());

    std::vector<IPv4> expectFound, expectNotAsked;
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const IPv4 address = Addresses()[k];
        SCOPED_TRACE(IPv4Text(address));
        (cases[k].found ? expectFound : expectNotAsked).push_back(address);
        const std::size_t sendings = cases[k].refusals.size() + (cases[k].found ? 1 : 0);
        EXPECT_EQ(attempts[address].size(), std::max<std::size_t>(sendings, 1));
        EXPECT_EQ(controllers[k]->Requests().size(), cases[k].found ? 1u : 0u);
        // Each sending again waits longer than the one before.
        for (std::size_t n = 2; n < attempts[address].size(); ++n)
            EXPECT_GT(attempts[address][n] - attempts[address][n - 1],
                      attempts[address][n - 1] - attempts[address][n - 2]);
    }
    std::vector<IPv4> foundAddresses;
    foundAddresses.reserve(answers.size());
    for (const auto& a : answers) foundAddresses.push_back(a.Address);
    EXPECT_EQ(foundAddresses, expectFound);
    EXPECT_EQ(notAsked, expectNotAsked);
    EXPECT_EQ(last.Asked, cases.size());
    EXPECT_EQ(last.Done, cases.size());
}

// The pacer on a clock of its own: at 200 requests a second, looked at every
// 2 ms (and once 50 ms late), no 100 ms holds more than its share and a
// little; a refusal holds everything back for its pause and comes first.
TEST(ScanPacerTest, SendsAtTheRateAndHoldsBackAfterARefusal) {
    using Clock = ScanPacer::Clock;
    std::vector<IPv4> addresses;
    for (IPv4 a = 1; a <= 400; ++a) addresses.push_back(a);
    ScanPacer pacer(addresses, {.RatePerSecond = 200,
                                .MostAtOnce = 64,
                                .Attempts = 3,
                                .FirstPause = std::chrono::milliseconds(25),
                                .Asks = 1,
                                .AskEvery = {}});
    const Clock::time_point t0{};
    std::vector<Clock::duration> sent;
    auto now = t0;
    bool refused = false;
    Clock::time_point refusedAt{};
    std::optional<ScanPacer::Request> again;
    while (!pacer.Finished() && now - t0 < std::chrono::seconds(5)) {
        while (const auto r = pacer.Next(now)) {
            if (r->Address == 100 && r->Attempt == 1) {  // refused once
                ASSERT_TRUE(pacer.Refused(*r, now));
                refused = true;
                refusedAt = now;
                continue;
            }
            if (refused && !again) {
                again = r;
                EXPECT_GE(now - refusedAt, std::chrono::milliseconds(25));  // held back for the pause
            }
            sent.push_back(now - t0);
        }
        now += std::chrono::milliseconds(sent.size() == 300 ? 50 : 2);
    }
    ASSERT_TRUE(pacer.Finished());
    ASSERT_EQ(sent.size(), addresses.size());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->Address, 100u);  // first after the pause, before any new address
    EXPECT_EQ(again->Attempt, 2);
    for (std::size_t k = 0; k < sent.size(); ++k) {
        std::size_t inWindow = 0;
        for (std::size_t j = k; j < sent.size() && sent[j] - sent[k] < std::chrono::milliseconds(100); ++j) ++inWindow;
        EXPECT_LE(inWindow, 20u + 2u) << "from " << std::chrono::duration<double>(sent[k]).count() << " s";
    }
    // The last attempt refused gives the address up.
    ScanPacer once({7}, {.RatePerSecond = 200,
                         .MostAtOnce = 64,
                         .Attempts = 1,
                         .FirstPause = std::chrono::milliseconds(25),
                         .Asks = 1,
                         .AskEvery = {}});
    const auto r = once.Next(t0);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(once.Refused(*r, t0));
    EXPECT_TRUE(once.Finished());
}

// The pacer's asks again on a clock of its own: 1,500 addresses at 1,000 a
// second, each asked twice a second apart unless it answered (every third
// answers its first ask at once). An ask again goes out when due, before
// any new address; the rate counts it; an address that answered is not
// asked again, and a refused ask again is sent again as itself.
TEST(ScanPacerTest, AsksAgainWhatHasNotAnsweredWhenDueAndWithinTheRate) {
    using Clock = ScanPacer::Clock;
    constexpr int Rate = 1000;
    constexpr auto Every = std::chrono::milliseconds(1000);
    constexpr IPv4 Refused = 1499;  // its ask again is refused once: the last ask again of the scan
    std::vector<IPv4> addresses;
    for (IPv4 a = 1; a <= 1500; ++a) addresses.push_back(a);
    ScanPacer pacer(addresses, {.RatePerSecond = Rate,
                                .MostAtOnce = 64,
                                .Attempts = 3,
                                .FirstPause = std::chrono::milliseconds(25),
                                .Asks = 2,
                                .AskEvery = Every});
    const Clock::time_point t0{};
    std::map<IPv4, std::vector<Clock::time_point>> sent;
    std::vector<Clock::duration> all;
    bool refusedOnce = false;
    auto now = t0;
    while (!pacer.Finished() && now - t0 < std::chrono::seconds(10)) {
        while (const auto r = pacer.Next(now)) {
            auto& times = sent[r->Address];
            EXPECT_EQ(r->Ask, static_cast<int>(times.size()) + 1) << r->Address;
            if (r->Ask == 2) {
                // Due a second after the first ask; not held up by new
                // addresses (the last one's waits out its refusal).
                EXPECT_GE(now - times.front(), Every);
                if (r->Address != Refused) {
                    EXPECT_LE(now - times.front(), Every + std::chrono::milliseconds(20)) << r->Address;
                }
                if (r->Address == Refused && !refusedOnce) {
                    refusedOnce = true;
                    ASSERT_TRUE(pacer.Refused(*r, now));
                    continue;
                }
            }
            times.push_back(now);
            all.push_back(now - t0);
            pacer.Sent(*r, now);
            if (r->Address % 3 == 0) pacer.Answered(r->Address);
        }
        now += std::chrono::milliseconds(2);
    }
    ASSERT_TRUE(pacer.Finished());
    EXPECT_TRUE(refusedOnce);
    std::size_t expected = 0;
    for (const IPv4 a : addresses) {
        const std::size_t asks = a % 3 == 0 ? 1 : 2;
        expected += asks;
        EXPECT_EQ(sent[a].size(), asks) << a;
    }
    EXPECT_EQ(all.size(), expected);
    for (std::size_t k = 0; k < all.size(); ++k) {
        std::size_t inWindow = 0;
        for (std::size_t j = k; j < all.size() && all[j] - all[k] < std::chrono::milliseconds(100); ++j) ++inWindow;
        EXPECT_LE(inWindow, static_cast<std::size_t>(Rate / 10 + 10)) << "from " << k;
    }
}

TEST_F(ScannerTest, ABindThatFailsThrows) {
    UdpSocket taken(kScannerAddress, 0);
    ScanOptions o;
    o.LocalAddress = kScannerAddress;
    o.LocalPort = taken.LocalPort();
    EXPECT_THROW(Scanner{o}, SocketError);
}

}  // namespace
}  // namespace bootload::testing
