// The write: how lines are packed into program packets, the first-packet
// flag, progress, resends and the end of a write after three failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "tests/protocol/ClientFixture.h"
#include "tools/process/TestHost.h"

namespace bootload::testing {
namespace {

// A line list of the given raw lengths; the bytes say which line they came
// from, so a packet's content can be checked byte for byte.
THEXEditer Lines(const std::vector<int>& lenHex) {
    THEXEditer hex;
    for (std::size_t i = 0; i < lenHex.size(); ++i) {
        RHexLine line;
        line.LenHex = static_cast<std::uint8_t>(lenHex[i]);
        line.Data[0] = static_cast<std::uint8_t>(lenHex[i] > 5 ? lenHex[i] - 5 : 0);
        for (int k = 1; k < lenHex[i]; ++k)
            line.Data[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(i * 7 + k);
        hex.Add(line);
    }
    return hex;
}

// The payload that a packet of lines [first, last) must carry.
Bytes ExpectedPacket(const THEXEditer& hex, int first, int last) {
    Bytes p{CmdProgram, static_cast<std::uint8_t>(first > 0 ? 1 : 0)};
    for (int i = first; i < last; ++i) {
        const RHexLine line = hex[i];
        p.insert(p.end(), line.Data.begin(), line.Data.begin() + line.LenHex);
    }
    return p;
}

// The ways a client waits for a program packet's answer: paced with the
// endpoint's receiving thread (the window), paced reading at each look on its
// own thread (the command line), and --fast.
struct WriteMode {
    const char* Name;
    bool Fast;
    bool ReceiveThread;
};
constexpr WriteMode WriteModes[] = {
    {"paced", false, true}, {"paced, read at each look", false, false}, {"fast", true, false}};

struct PackCase {
    const char* Name;
    std::vector<int> LenHex;
    std::vector<int> LinesPerPacket;
    std::vector<std::size_t> PayloadBytes;
};
void PrintTo(const PackCase& c, std::ostream* os) { *os << c.Name; }

class Packing : public ClientTest, public ::testing::WithParamInterface<PackCase> {};

TEST_P(Packing, PacketsCarryTheLinesInOrder) {
    const PackCase& c = GetParam();
    const THEXEditer hex = Lines(c.LenHex);
    FakeController ctl("127.0.0.20", AckAll());
    MakeClient();
    Connect(ctl);
    client->HEXEditer = &hex;
    ASSERT_TRUE(client->Cmd_Program());

    const auto requests = ctl.Requests();
    ASSERT_EQ(requests.size(), c.LinesPerPacket.size());
    int first = 0;
    std::vector<std::int32_t> expectedPresses;
    for (std::size_t k = 0; k < requests.size(); ++k) {
        const int last = first + c.LinesPerPacket[k];
        EXPECT_EQ(requests[k], ExpectedPacket(hex, first, last)) << "packet " << k;
        EXPECT_EQ(requests[k].size(), c.PayloadBytes[k]) << "packet " << k;
        expectedPresses.push_back(first);
        first = last;
    }
    EXPECT_EQ(first, hex.Count());
    // One progress event before each packet, and the line count once the last
    // packet is acknowledged, so that the progress reaches 100 %.
    expectedPresses.push_back(hex.Count());
    EXPECT_EQ(presses, expectedPresses);
    EXPECT_TRUE(messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, Packing,
                         ::testing::Values(PackCase{"Lines21", std::vector<int>(40, 21), {17, 17, 6}, {359, 359, 128}},
                                           PackCase{"Lines37", std::vector<int>(14, 37), {13, 1}, {483, 39}},
                                           PackCase{"Lines248", std::vector<int>(3, 248), {2, 1}, {498, 250}},
                                           PackCase{"Lines255", std::vector<int>(2, 255), {1, 1}, {257, 257}},
                                           // 2 + 250 + 247 = 499 is taken; one byte more would make 500 and waits.
                                           PackCase{"Reaches499", {250, 247, 5}, {2, 1}, {499, 7}},
                                           PackCase{"Would500", {250, 248, 5}, {1, 2}, {252, 255}},
                                           // The end-of-file line travels as its 5 raw bytes like any other.
                                           PackCase{"EndOfFileLine", {21, 5}, {2}, {28}}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ClientTest, ProgressOfAOnePacketFileReachesTheWholeFile) {
    const THEXEditer hex = Lines({21, 21, 5});
    FakeController ctl("127.0.0.25", AckAll());
    for (bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast" : "paced");
        presses.clear();
        MakeClient(fast);
        Connect(ctl);
        client->HEXEditer = &hex;
        ASSERT_TRUE(client->Cmd_Program());
        EXPECT_EQ(presses, (std::vector<std::int32_t>{0, 3}));
    }
}

TEST_F(ClientTest, UnacknowledgedPacketIsSentAgainUnchanged) {
    const THEXEditer hex = Lines(std::vector<int>(20, 21));  // packets of 17 and 3 lines
    // The last packet's first attempt goes unanswered.
    FakeController ctl("127.0.0.21", [](const Bytes& p, int index) {
        if (index == 1) return std::vector<Reply>{};
        return std::vector<Reply>{{EncodeFrame({p[0]})}};
    });
    auto& clock = FakeClock(1000, 1);
    MakeClient(clock);
    Connect(ctl);
    client->HEXEditer = &hex;
    EXPECT_TRUE(client->Cmd_Program());
    const auto raw = ctl.RawRequests();
    ASSERT_EQ(raw.size(), 3u);
    EXPECT_EQ(raw[1], raw[2]);
    EXPECT_EQ(messages, (std::vector<std::pair<bool, std::string>>{{false, "Try Again! 1"}}));
    EXPECT_EQ(presses, (std::vector<std::int32_t>{0, 17, 20}));
    EXPECT_EQ(client->PacketsResent(), 1u);
}

TEST_F(ClientTest, ThirdFailureOfAPacketEndsTheWrite) {
    const THEXEditer hex = Lines(std::vector<int>(40, 21));
    FakeController ctl("127.0.0.22", [](const Bytes& p, int index) {
        if (index >= 1) return std::vector<Reply>{};  // the second packet is never acknowledged
        return std::vector<Reply>{{EncodeFrame({p[0]})}};
    });
    auto& clock = FakeClock(1000, 1);
    MakeClient(clock);
    Connect(ctl);
    client->HEXEditer = &hex;
    EXPECT_FALSE(client->Cmd_Program());
    const auto raw = ctl.RawRequests();
    ASSERT_EQ(raw.size(), 4u);  // one good packet, then three identical attempts; nothing later
    EXPECT_EQ(raw[1], raw[2]);
    EXPECT_EQ(raw[2], raw[3]);
    EXPECT_EQ(ctl.Requests()[1][1], 1);  // flag byte of a later packet
    EXPECT_EQ(messages, (std::vector<std::pair<bool, std::string>>{
                            {false, "Try Again! 1"}, {false, "Try Again! 2"}, {false, "Try Again! 3"}}));
    // A failed write never reports the whole file.
    EXPECT_EQ(presses, (std::vector<std::int32_t>{0, 17}));
    EXPECT_EQ(client->PacketsResent(), 2u);
    EXPECT_EQ(client->LastReason(), "no answer from " + ctl.Address() + ":" + std::to_string(ctl.Port()) +
                                        " to the packet of lines 18-34 after 3 sendings (7.5 s)");
}

TEST_F(ClientTest, DuplicateAnswerIsNotTakenForTheNextPacket) {
    // The first packet is answered twice, the copy 30 ms later, while the
    // progress display holds the write up before the next packet. The second
    // packet is lost on its first attempt: only its resend is answered. Taken
    // for the second packet's answer, the copy would skip it.
    const THEXEditer hex = Lines(std::vector<int>(40, 21));  // packets of 17, 17 and 6 lines
    for (const auto& [mode, fast, receiveThread] : WriteModes) {
        SCOPED_TRACE(mode);
        FakeController ctl("127.0.0.26", [](const Bytes& p, int index) {
            if (index == 0) return std::vector<Reply>{{EncodeFrame({p[0]}), 0}, {EncodeFrame({p[0]}), 30}};
            if (index == 1) return std::vector<Reply>{};
            return std::vector<Reply>{{EncodeFrame({p[0]})}};
        });
        messages.clear();
        MakeClient(fast, receiveThread);
        Connect(ctl);
        client->HEXEditer = &hex;
        client->OnPress = [](std::int32_t index, const std::string&) {
            if (index > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        };
        EXPECT_TRUE(client->Cmd_Program());
        const auto raw = ctl.RawRequests();
        // The second packet went out twice. --fast then owes an answer to its
        // first sending, which may still come, at the port it left from: the
        // third leaves from another, and goes out once.
        ASSERT_EQ(raw.size(), 4u);
        EXPECT_EQ(raw[1], raw[2]);
        EXPECT_EQ(messages.size(), raw.size() - 3);
        EXPECT_EQ(client->PacketsResent(), raw.size() - 3);
        EXPECT_EQ(client->LastReason(), "");
    }
}

TEST_F(ClientTest, ResendStillTakesALateAnswerToTheEarlierAttempt) {
    // The second packet's answer comes 2.6 s late, past its 2.5 s wait; its
    // resend is not answered at all. The late answer acknowledges the resend.
    const THEXEditer hex = Lines(std::vector<int>(20, 21));  // packets of 17 and 3 lines
    FakeController ctl("127.0.0.27", [](const Bytes& p, int index) {
        if (index == 1) return std::vector<Reply>{{EncodeFrame({p[0]}), 2600}};
        if (index == 2) return std::vector<Reply>{};
        return std::vector<Reply>{{EncodeFrame({p[0]})}};
    });
    MakeClient();
    Connect(ctl);
    client->HEXEditer = &hex;
    EXPECT_TRUE(client->Cmd_Program());
    EXPECT_EQ(ctl.RawRequests().size(), 3u);
    EXPECT_EQ(messages, (std::vector<std::pair<bool, std::string>>{{false, "Try Again! 1"}}));
    EXPECT_EQ(client->PacketsResent(), 1u);
}

TEST_F(ClientTest, LateAnswerOfAnEarlierPacketIsNotTakenForALaterOneInFastWrites) {
    // The second packet's first sending is answered 150 ms late, after the
    // client has sent it again; the resend's answer acknowledges it at once.
    // The third packet's first sendings are lost, and the trailing answer
    // would come while the third waits. Taken for its acknowledgement, the
    // third packet would never reach the controller: the fourth would follow
    // before the third was ever answered. --fast waits for the trailing answer
    // first. (The paced write takes the first answer within each wait, as the
    // window always has; its guards are the drain before each packet and the
    // verify.)
    const THEXEditer hex = Lines(std::vector<int>(57, 21));  // packets of 17, 17, 17 and 6 lines
    const Bytes second = ExpectedPacket(hex, 17, 34);
    const Bytes third = ExpectedPacket(hex, 34, 51);
    const Bytes fourth = ExpectedPacket(hex, 51, 57);
    if (UnderWine()) GTEST_SKIP() << "answers timed to milliseconds";
    const int lateMs = 150;   // later than the trailing wait of a quiet loopback
    const int thirdLost = 5;  // lost until well past it
    int secondSendings = 0;
    int thirdSendings = 0;
    bool thirdAnswered = false;
    bool fourthBeforeThird = false;
    FakeController ctl("127.0.0.34", [&](const Bytes& p, int) {
        if (p == second) return std::vector<Reply>{{EncodeFrame({p[0]}), ++secondSendings == 1 ? lateMs : 0}};
        if (p == third) {
            if (++thirdSendings <= thirdLost) return std::vector<Reply>{};
            thirdAnswered = true;
        }
        if (p == fourth && !thirdAnswered) fourthBeforeThird = true;
        return std::vector<Reply>{{EncodeFrame({p[0]})}};
    });
    MakeClient(/*fast=*/true, /*receiveThread=*/false);
    Connect(ctl);
    client->HEXEditer = &hex;
    EXPECT_TRUE(client->Cmd_Program());
    const std::size_t requests = ctl.Requests().size();  // also orders the script's counts before us
    EXPECT_GE(secondSendings, 2);
    EXPECT_GT(thirdSendings, thirdLost);
    EXPECT_FALSE(fourthBeforeThird);
    EXPECT_EQ(client->PacketsResent(), requests - 4);
}

struct NothingToSendCase {
    const char* Name;
    std::vector<int> LenHex;
    const char* Reason;
};
void PrintTo(const NothingToSendCase& c, std::ostream* os) { *os << c.Name; }

class NothingToSend : public ClientTest, public ::testing::WithParamInterface<NothingToSendCase> {};

TEST_P(NothingToSend, FailsThreeTimesWithoutADatagram) {
    const THEXEditer hex = Lines(GetParam().LenHex);
    FakeController ctl("127.0.0.23", AckAll());
    auto& clock = FakeClock();
    MakeClient(clock);
    Connect(ctl);
    client->HEXEditer = &hex;
    EXPECT_FALSE(client->Cmd_Program());
    EXPECT_EQ(presses, std::vector<std::int32_t>{0});
    EXPECT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages.back().second, "Try Again! 3");
    EXPECT_TRUE(ctl.RawRequests().empty());
    EXPECT_EQ(client->LastReason(), GetParam().Reason);
    EXPECT_EQ(client->PacketsResent(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, NothingToSend,
                         ::testing::Values(NothingToSendCase{"EmptyList", {}, "the file has no lines to write"},
                                           NothingToSendCase{
                                               "FirstLineHasNoBytes", {0, 21}, "line 1 holds no bytes to write"}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ClientTest, LineWithoutBytesInsideAPacketUsesAPlaceAndAddsNothing) {
    std::vector<int> lens(18, 21);
    lens[1] = 0;
    const THEXEditer hex = Lines(lens);
    FakeController ctl("127.0.0.24", AckAll());
    MakeClient();
    Connect(ctl);
    client->HEXEditer = &hex;
    ASSERT_TRUE(client->Cmd_Program());
    const auto req = ctl.Requests();
    ASSERT_EQ(req.size(), 2u);
    EXPECT_EQ(req[0], ExpectedPacket(hex, 0, 17));  // 17 places, 16 lines with bytes
    EXPECT_EQ(req[0].size(), 2u + 16 * 21);
    EXPECT_EQ(req[1], ExpectedPacket(hex, 17, 18));
}

// --fast: each program packet waits its own timeout from the measured round
// trip. On loopback that is a few milliseconds, so a lost packet is sent again
// long before the paced wait; it is given up only after the paced
// attempts' time, however many sendings that took.
class FastWriteTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        if (UnderWine())
            GTEST_SKIP() << "these cases time answers to a few milliseconds, which Wine's scheduler does not keep";
    }

    // 57 lines: packets of lines 1-17, 18-34, 35-51 and 52-57.
    const THEXEditer hex = Lines(std::vector<int>(57, 21));
    const Bytes first = ExpectedPacket(hex, 0, 17);
    const Bytes second = ExpectedPacket(hex, 17, 34);
    const Bytes third = ExpectedPacket(hex, 34, 51);
    const Bytes fourth = ExpectedPacket(hex, 51, 57);

    // Runs the write against ctl; its result and how long it took.
    std::pair<bool, std::chrono::milliseconds> Write(FakeController& ctl) {
        MakeClient(true);
        Connect(ctl);
        client->HEXEditer = &hex;
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = client->Cmd_Program();
        return {ok, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)};
    }
    // How often ctl received the packet; the packets it received must be the
    // file's three, in order, each copy as it was first sent.
    static std::size_t Copies(FakeController& ctl, const Bytes& packet) {
        const auto requests = ctl.Requests();
        return static_cast<std::size_t>(std::count(requests.begin(), requests.end(), packet));
    }
    void ExpectPacketsInOrder(FakeController& ctl) const {
        std::vector<Bytes> distinct;
        for (const Bytes& r : ctl.Requests())
            if (distinct.empty() || distinct.back() != r) distinct.push_back(r);
        EXPECT_EQ(distinct, (std::vector<Bytes>{first, second, third, fourth}));
    }
    // "Try Again! 1" .. "Try Again! n".
    static std::vector<std::pair<bool, std::string>> TryAgain(std::size_t n) {
        std::vector<std::pair<bool, std::string>> lines;
        for (std::size_t k = 1; k <= n; ++k) lines.emplace_back(false, "Try Again! " + std::to_string(k));
        return lines;
    }
};

TEST_F(FastWriteTest, LostPacketIsSentAgainBeforeThePacedWait) {
    bool dropped = false;
    FakeController ctl("127.0.0.28", [&](const Bytes& p, int) {
        if (p == second && !std::exchange(dropped, true)) return std::vector<Reply>{};
        return std::vector<Reply>{{EncodeFrame({p[0]})}};
    });
    const auto [ok, took] = Write(ctl);
    EXPECT_TRUE(ok);
    EXPECT_LT(took.count(), std::int64_t{Timing.PacketWaitMs()});
    ExpectPacketsInOrder(ctl);
    const std::size_t copies = Copies(ctl, second);
    EXPECT_GE(copies, 2u);
    // A loaded machine may hold an answer past its timeout: every resend,
    // whichever packet, is still reported and counted.
    const std::size_t resends = ctl.Requests().size() - 4;
    EXPECT_EQ(messages.size(), resends);
    for (const auto& [re, text] : messages) EXPECT_EQ(text.rfind("Try Again! ", 0), 0u) << text;
    EXPECT_EQ(client->PacketsResent(), resends);
    EXPECT_EQ(presses, (std::vector<std::int32_t>{0, 17, 34, 51, 57}));
}

TEST_F(FastWriteTest, PacketIsGivenUpAfterThePacedAttemptsTime) {
    FakeController ctl("127.0.0.29", [&](const Bytes& p, int) {
        if (p == second) return std::vector<Reply>{};
        return std::vector<Reply>{{EncodeFrame({p[0]})}};
    });
    const auto [ok, took] = Write(ctl);
    EXPECT_FALSE(ok);
    EXPECT_GE(took.count(), std::int64_t{Timing.PacketGiveUpMs()});
    const auto requests = ctl.Requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0], first);
    const std::size_t sendings = requests.size() - 1;
    EXPECT_GT(sendings, static_cast<std::size_t>(Timing.PacketAttempts));  // more often than paced, never later
    EXPECT_EQ(Copies(ctl, second), sendings);
    EXPECT_EQ(messages, TryAgain(sendings));
    EXPECT_EQ(client->PacketsResent(), sendings - 1);
    EXPECT_EQ(presses, (std::vector<std::int32_t>{0, 17}));
    EXPECT_EQ(client->LastReason(), "no answer from " + ctl.Address() + ":" + std::to_string(ctl.Port()) +
                                        " to the packet of lines 18-34 after " + std::to_string(sendings) +
                                        " sendings (7.5 s)");
}

TEST_F(FastWriteTest, LateAnswerToAnEarlierAttemptAcknowledgesThePacket) {
    // The second packet's first sending is answered 80 ms late; none of its
    // resends is answered.
    bool answered = false;
    FakeController ctl("127.0.0.30", [&](const Bytes& p, int) {
        if (p != second) return std::vector<Reply>{{EncodeFrame({p[0]})}};
        if (std::exchange(answered, true)) return std::vector<Reply>{};
        return std::vector<Reply>{{EncodeFrame({p[0]}), 80}};
    });
    const auto [ok, took] = Write(ctl);
    EXPECT_TRUE(ok);
    EXPECT_LT(took.count(), std::int64_t{Timing.PacketWaitMs()});
    ExpectPacketsInOrder(ctl);
    EXPECT_GE(Copies(ctl, second), 2u);
    // The answers to the second packet's resends never come: the port it
    // left from owes them for the packet's wait, and the third and fourth
    // packets leave from another, where their own answers acknowledge them
    // at their first sending.
    EXPECT_EQ(Copies(ctl, third), 1u);
    EXPECT_EQ(Copies(ctl, fourth), 1u);
    EXPECT_EQ(client->PacketsResent(), ctl.Requests().size() - 4);
}

TEST_F(FastWriteTest, LateAnswersToResendsAreNotTakenForTheNextPacket) {
    // The second packet's first sending is answered 25 ms after it, past its
    // 10 ms timeout, and its resend 32 ms after that: the answer that
    // acknowledges it leaves one on its way. The first sendings of the third
    // and fourth packets are lost. Not waited for, the trailing answer would
    // come while the fourth packet's first sending waits, and be taken for
    // its acknowledgement: the fourth packet would never be sent again.
    int sendings = 0;
    bool thirdLost = false;
    bool fourthLost = false;
    FakeController ctl("127.0.0.31", [&](const Bytes& p, int) {
        if (p == second) {
            ++sendings;
            if (sendings > 2) return std::vector<Reply>{};
            return std::vector<Reply>{{EncodeFrame({p[0]}), sendings == 1 ? 25 : 32}};
        }
        if (p == third && !std::exchange(thirdLost, true)) return std::vector<Reply>{};
        if (p == fourth && !std::exchange(fourthLost, true)) return std::vector<Reply>{};
        return std::vector<Reply>{{EncodeFrame({p[0]})}};
    });
    const auto [ok, took] = Write(ctl);
    EXPECT_TRUE(ok);
    ExpectPacketsInOrder(ctl);
    EXPECT_GE(Copies(ctl, second), 2u);
    EXPECT_GE(Copies(ctl, third), 2u);
    EXPECT_GE(Copies(ctl, fourth), 2u);
    EXPECT_EQ(client->PacketsResent(), ctl.Requests().size() - 4);
}

}  // namespace
}  // namespace bootload::testing
