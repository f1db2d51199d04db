// The exchange: requests on the wire, the acknowledgement rule, time limits,
// and what the endpoint lets through.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "tests/protocol/ClientFixture.h"

namespace bootload::testing {
namespace {

const char kNobody[] = "127.0.0.250";

// --- answers to the one-byte commands --------------------------------------

struct OneByteCase {
    std::uint8_t Cmd;
    Bytes Answer;  // payload the controller answers with
    bool Expected;
    std::string Version;  // for read version
    Bytes Wire;           // the request datagram
    std::string Reason;   // LastReason afterwards
};
void PrintTo(const OneByteCase& c, std::ostream* os) {
    *os << "cmd " << int(c.Cmd) << ", answer of " << c.Answer.size() << " bytes";
}

class OneByteCommand : public ClientTest, public ::testing::WithParamInterface<OneByteCase> {};

TEST_P(OneByteCommand, AnswerDecidesTheResult) {
    const OneByteCase& c = GetParam();
    Bytes answer = c.Answer;
    FakeController ctl("127.0.0.10", [answer](const Bytes&, int) { return std::vector<Reply>{{EncodeFrame(answer)}}; });
    for (bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast" : "paced");
        MakeClient(fast);
        Connect(ctl);
        std::string ver = "unchanged";
        bool ok = false;
        switch (c.Cmd) {
            case CmdReadVer:
                ok = client->Cmd_ReadVer(ver);
                break;
            case CmdErase:
                ok = client->Cmd_Erase();
                break;
            default:
                ok = client->Cmd_RunApp();
                break;
        }
        EXPECT_EQ(ok, c.Expected);
        EXPECT_EQ(client->LastReason(), c.Reason);
        if (c.Cmd == CmdReadVer) {
            EXPECT_EQ(ver, c.Version);
        }
        EXPECT_EQ(Exchange().LastCmd, 0);
        EXPECT_EQ(ctl.RawRequests().back(), c.Wire);
        EXPECT_TRUE(messages.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, OneByteCommand,
    ::testing::Values(
        OneByteCase{CmdReadVer, {1, 1, 2}, true, "1.2", {1, 0x10, 1, 0x21, 0x10, 0x10, 4}, ""},
        OneByteCase{CmdReadVer, {1, 10, 0}, true, "10.0", {1, 0x10, 1, 0x21, 0x10, 0x10, 4}, ""},
        // Answers too short for the version: bytes 1 and 2 would be the frame's
        // CRC (0x1021 gave "33.16") or one version byte and a CRC byte.
        OneByteCase{CmdReadVer,
                    {1},
                    false,
                    "unchanged",
                    {1, 0x10, 1, 0x21, 0x10, 0x10, 4},
                    "answer too short: 1 payload byte where read version needs 3"},
        OneByteCase{CmdReadVer,
                    {1, 7},
                    false,
                    "unchanged",
                    {1, 0x10, 1, 0x21, 0x10, 0x10, 4},
                    "answer too short: 2 payload bytes where read version needs 3"},
        OneByteCase{CmdErase, {2}, true, "", {1, 2, 0x42, 0x20, 4}, ""},
        OneByteCase{CmdRunApp, {5, 0, 1}, true, "", {1, 5, 0xA5, 0x50, 4}, ""},
        OneByteCase{CmdRunApp, {5, 1, 0}, false, "", {1, 5, 0xA5, 0x50, 4}, "the controller refused to run (status 0)"},
        // Too short for the status byte 2, which would be the CRC's high
        // byte 0x50 (or, after 05 01, its low byte): never a success.
        OneByteCase{
            CmdRunApp, {5}, false, "", {1, 5, 0xA5, 0x50, 4}, "answer too short: 1 payload byte where run needs 3"},
        OneByteCase{CmdRunApp,
                    {5, 1},
                    false,
                    "",
                    {1, 5, 0xA5, 0x50, 4},
                    "answer too short: 2 payload bytes where run needs 3"}),
    [](const auto& info) {
        std::string name = "Answer";
        for (std::uint8_t b : info.param.Answer) name += "_" + std::to_string(b);
        return name;
    });

// --- time limits ----------------------------------------------------------

struct WaitCase {
    const char* Name;
    std::uint32_t ExpectedMs;
    const char* Reason;
};
void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.Name; }

class WaitLimit : public ClientTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(WaitLimit, NoAnswerEndsAfterTheCommandsLimit) {
    // The clock moves only with the client's own 2 ms pauses.
    auto& clock = FakeClock(5000);
    MakeClient(clock);
    client->Open(kNobody, 6234);
    THEXEditer hex;  // one data line inside the image, so that a verify is sent
    RHexLine ext;
    ext.Data = {2, 0, 0, 4, 0x1D, 0x00, 0xDD};
    ext.LenHex = 7;
    RHexLine data;
    data.Data = {1, 0, 0, 0, 0xAB, 0x54};
    data.LenHex = 6;
    hex.Add(ext);
    hex.Add(data);
    client->HEXEditer = &hex;

    const std::string name = GetParam().Name;
    std::string ver = "unchanged";
    std::uint16_t cr = 0, crc2 = 0;
    bool ok = true;
    if (name == "version") ok = client->Cmd_ReadVer(ver);
    if (name == "erase") ok = client->Cmd_Erase();
    if (name == "run") ok = client->Cmd_RunApp();
    if (name == "verify") ok = client->Cmd_Verfy(cr, crc2);
    if (name == "write") ok = client->Cmd_Program();
    EXPECT_FALSE(ok);
    EXPECT_EQ(ver, "unchanged");
    EXPECT_EQ(Exchange().LastCmd, 0);
    const std::uint32_t waited = clock.Now() - 5000;
    EXPECT_GE(waited, GetParam().ExpectedMs);
    // One pause past the limit at most (plus the write's 1 ms before its packet).
    EXPECT_LE(waited, GetParam().ExpectedMs + 2 * 3 + 1);
    EXPECT_EQ(client->LastReason(), GetParam().Reason);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WaitLimit,
    ::testing::Values(WaitCase{"version", 2000, "no answer from 127.0.0.250:6234 after 1 sending (2.0 s)"},
                      WaitCase{"erase", 5000, "no answer from 127.0.0.250:6234 after 1 sending (5.0 s)"},
                      WaitCase{"run", 2000, "no answer from 127.0.0.250:6234 after 1 sending (2.0 s)"},
                      WaitCase{"verify", 5000, "no answer from 127.0.0.250:6234 after 1 sending (5.0 s)"},
                      // three attempts of 2500 ms at one packet
                      WaitCase{"write", 3 * 2500,
                               "no answer from 127.0.0.250:6234 to the packet of lines 1-2 after 3 sendings "
                               "(7.5 s)"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ClientTest, WaitWithNoTimeLeftReturnsAtOnce) {
    auto& clock = FakeClock();
    MakeClient(clock);
    for (int limit : {0, -5}) {
        Exchange().LastCmd = 1;
        Exchange().RXLen = 5;
        Exchange().hasAck = true;  // even a pending acknowledgement is not looked at
        EXPECT_FALSE(Exchange().WaitAck(limit));
        EXPECT_EQ(Exchange().LastCmd, 0);
        EXPECT_EQ(clock.Sleeps(), 0);
    }
}

TEST_F(ClientTest, WaitAcrossTheTickWrapStillEndsAfterItsLimit) {
    const std::uint32_t start = 0xFFFFFFFFu - 700;
    auto& clock = FakeClock(start);
    MakeClient(clock);
    Exchange().LastCmd = 1;
    EXPECT_FALSE(Exchange().WaitAck(2000));
    const std::uint32_t waited = clock.Now() - start;  // unsigned: across the wrap
    EXPECT_GE(waited, 2000u);
    EXPECT_LE(waited, 2002u);
    EXPECT_LT(clock.Now(), start);  // the counter did wrap
}

// --- what counts as the acknowledgement ------------------------------------

struct LateCase {
    int AnswerAfterMs;
    int WaitMs;
    bool Expected;
};
void PrintTo(const LateCase& c, std::ostream* os) {
    *os << "answer after " << c.AnswerAfterMs << " ms, wait " << c.WaitMs << " ms";
}

class LateAnswer : public ClientTest, public ::testing::WithParamInterface<LateCase> {};

TEST_P(LateAnswer, CountsOnlyWithinTheWaitAndNeverLandsLate) {
    const LateCase c = GetParam();
    FakeController ctl("127.0.0.11", [c](const Bytes&, int) {
        return std::vector<Reply>{{EncodeFrame({2, 0x77}), c.AnswerAfterMs}};
    });
    MakeClient();
    Connect(ctl);
    Exchange().TXBuff[0] = CmdErase;
    Exchange().LastCmd = CmdErase;
    Exchange().TimeDelay = c.WaitMs - Timing.BaseWaitMs;
    EXPECT_EQ(Exchange().SendCmd(1), c.Expected);
    // Taken in time, the answer is in RXBuff; one that comes after the wait
    // changes nothing there.
    PumpUntil([] { return false; }, c.AnswerAfterMs + 200);
    EXPECT_EQ(Exchange().RXLen, c.Expected ? 4 : 0);
    EXPECT_EQ(Exchange().RXBuff[1], c.Expected ? 0x77 : 0);
}

INSTANTIATE_TEST_SUITE_P(Table, LateAnswer, ::testing::Values(LateCase{100, 1500, true}, LateCase{900, 300, false}),
                         [](const auto& info) { return info.param.Expected ? "InTime" : "TooLate"; });

TEST_F(ClientTest, OtherCodeOrBadCrcDoesNotEndTheWait) {
    FakeController ctl("127.0.0.12", [](const Bytes&, int) {
        Bytes badCrc = EncodeFrame({1, 1, 2});
        badCrc[badCrc.size() - 2] ^= 0x5A;
        return std::vector<Reply>{{badCrc}, {EncodeFrame({2, 9, 9})}};
    });
    auto& clock = FakeClock(1000, 2);  // real 2 ms per pause, so the answers arrive
    MakeClient(clock);
    Connect(ctl);
    std::string ver = "unchanged";
    EXPECT_FALSE(client->Cmd_ReadVer(ver));
    EXPECT_GE(clock.Now() - 1000, 2000u);  // waited to the limit
    EXPECT_EQ(ver, "unchanged");
    // Neither frame touched the answer, and the reason says what came.
    EXPECT_EQ(Exchange().RXBuff[0], 0);
    EXPECT_EQ(Exchange().RXLen, 0);
    EXPECT_EQ(client->LastReason(), "no answer from " + ctl.Address() + ":" + std::to_string(ctl.Port()) +
                                        " after 1 sending (2.0 s); 2 datagrams held no answer");
}

struct SizeCase {
    std::size_t DatagramBytes;
    bool Expected;
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.DatagramBytes << " bytes"; }

class DatagramSize : public ClientTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(DatagramSize, OnlyUpTo199BytesAreDecoded) {
    const std::size_t total = GetParam().DatagramBytes;
    FakeController ctl("127.0.0.13", [total](const Bytes&, int) {
        const Bytes frame = EncodeFrame({1, 1, 2});
        Bytes d(total - frame.size(), 0x00);  // filler before the SOH, dropped by it
        d.insert(d.end(), frame.begin(), frame.end());
        return std::vector<Reply>{{d}};
    });
    MakeClient();
    Connect(ctl);
    Exchange().TXBuff[0] = CmdReadVer;
    Exchange().LastCmd = CmdReadVer;
    Exchange().TimeDelay = 600 - Timing.BaseWaitMs;
    EXPECT_EQ(Exchange().SendCmd(1), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Table, DatagramSize, ::testing::Values(SizeCase{199, true}, SizeCase{200, false}),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param.DatagramBytes); });

TEST_F(ClientTest, AnswerFromAnotherAddressIsIgnored) {
    if (UnderWine()) GTEST_SKIP() << "Wine sends from 127.0.0.1 whatever loopback address a socket asks for";
    FakeController silent("127.0.0.14");
    UdpSocket foreign("127.0.0.15", 0);
    MakeClient();
    Connect(silent);
    const in_addr me = ResolveIPv4("127.0.0.1");
    const std::uint16_t myPort = client->LocalPort();
    const Bytes ack = EncodeFrame({1, 1, 2});
    Exchange().TXBuff[0] = CmdReadVer;
    Exchange().LastCmd = CmdReadVer;
    Exchange().TimeDelay = 400 - Timing.BaseWaitMs;
    std::atomic<bool> done{false};
    std::thread flood([&] {
        while (!done) {
            foreign.SendTo(me, myPort, ack.data(), ack.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    EXPECT_FALSE(Exchange().SendCmd(1));
    done = true;
    flood.join();
    EXPECT_EQ(Exchange().RXLen, 0);
}

TEST_F(ClientTest, AnswerOutsideAWaitCannotEndALaterOne) {
    FakeController ctl("127.0.0.16", [](const Bytes&, int index) {
        if (index == 0) return std::vector<Reply>{{EncodeFrame({1, 1, 2}), 400}};
        return std::vector<Reply>{};
    });
    MakeClient();
    Connect(ctl);
    auto send = [&](int waitMs) {
        Exchange().TXBuff[0] = CmdReadVer;
        Exchange().LastCmd = CmdReadVer;
        Exchange().TimeDelay = waitMs - Timing.BaseWaitMs;
        return Exchange().SendCmd(1);
    };
    EXPECT_FALSE(send(100));
    // While nobody waits, the answer is handled and taken for nothing.
    EXPECT_FALSE(PumpUntil([&] { return Exchange().RXLen > 0; }, 600));
    EXPECT_FALSE(Exchange().hasAck);
    EXPECT_FALSE(send(300));
}

TEST_F(ClientTest, AnswerThatArrivedBeforeANewRequestIsNotItsAnswer) {
    // The first read version is answered twice; the second copy arrives after
    // the exchange has ended. The next read version is answered only later,
    // with another version: the copy that was waiting must not stand in for it.
    for (bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast" : "paced");
        FakeController ctl("127.0.0.18", [](const Bytes&, int index) {
            if (index == 0) return std::vector<Reply>{{EncodeFrame({1, 1, 2}), 0}, {EncodeFrame({1, 1, 2}), 50}};
            return std::vector<Reply>{{EncodeFrame({1, 2, 5}), 100}};
        });
        MakeClient(fast);
        Connect(ctl);
        std::string ver;
        ASSERT_TRUE(client->Cmd_ReadVer(ver));
        EXPECT_EQ(ver, "1.2");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the copy arrives meanwhile
        ASSERT_TRUE(client->Cmd_ReadVer(ver));
        EXPECT_EQ(ver, "2.5");
    }
}

// A resend keeps what has arrived (a late answer to the earlier attempt answers
// it as well), but when the earlier attempt never went out nothing can answer
// it: a stale answer waiting from before must not stand in for the resend's.
TEST_F(ClientTest, AResendAfterAFailedSendIsNotAnsweredByAStaleDatagram) {
    for (bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast" : "paced");
        FakeController ctl("127.0.0.19", [](const Bytes&, int index) {
            if (index == 0) return std::vector<Reply>{{EncodeFrame({1, 1, 2}), 0}, {EncodeFrame({1, 1, 2}), 150}};
            return std::vector<Reply>{{EncodeFrame({1, 2, 5}), 100}};
        });
        MakeClient(fast);
        Connect(ctl);
        std::string ver;
        ASSERT_TRUE(client->Cmd_ReadVer(ver));
        client->Open("no-such-controller.invalid", 6234);
        EXPECT_FALSE(client->Cmd_ReadVer(ver));                       // the send fails: nothing went out
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the stale copy arrives meanwhile
        Connect(ctl);
        Exchange().TXBuff[0] = CmdReadVer;
        Exchange().LastCmd = CmdReadVer;
        Exchange().TimeDelay = 0;
        ASSERT_TRUE(Exchange().SendCmd(1, true));
        EXPECT_EQ(Exchange().RXBuff[1], 2);
        EXPECT_EQ(Exchange().RXBuff[2], 5);
    }
}

// --- errors of the endpoint -------------------------------------------------

TEST_F(ClientTest, TakenPortFailsWithTheBindMessage) {
    UdpSocket holder("127.0.0.1", 0);
    ClientOptions o;
    o.LocalAddress = "127.0.0.1";
    o.LocalPort = holder.LocalPort();
    try {
        TMyUDP second(platform, o);
        FAIL() << "bind succeeded";
    } catch (const SocketError& e) {
        EXPECT_STREQ(e.what(), "Could not bind socket. Address and port are already in use.");
    }
}

// An empty datagram is a datagram of length 0, not "nothing waiting", for
// each way of receiving (a look, a short wait that polls, a long one that
// blocks in the receive); a datagram behind it is read next.
TEST(UdpSocketTest, AnEmptyDatagramIsToldFromNothingWaiting) {
    UdpSocket s("127.0.0.1", 0);
    UdpSocket peer("127.0.0.1", 0);
    const in_addr to = ResolveIPv4("127.0.0.1");
    const std::uint8_t byte = 7;
    std::array<std::uint8_t, 16> buf{};
    const std::vector<std::pair<const char*, std::function<int(sockaddr_in&)>>> receives{
        {"look", [&](sockaddr_in& from) { return s.TakeReady(buf.data(), buf.size(), from); }},
        {"look by a receive", [&](sockaddr_in& from) { return s.ReceiveFrom(buf.data(), buf.size(), from, 0); }},
        {"short wait", [&](sockaddr_in& from) { return s.ReceiveFrom(buf.data(), buf.size(), from, 50); }},
        {"long wait", [&](sockaddr_in& from) { return s.ReceiveFrom(buf.data(), buf.size(), from, 300); }},
    };
    for (const auto& [name, receive] : receives) {
        SCOPED_TRACE(name);
        peer.SendTo(to, s.LocalPort(), nullptr, 0);
        peer.SendTo(to, s.LocalPort(), &byte, 1);
        ASSERT_TRUE(s.WaitReadable(1000));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // both are there
        sockaddr_in from{};
        EXPECT_EQ(receive(from), 0);
        EXPECT_EQ(ntohs(from.sin_port), peer.LocalPort());
        EXPECT_EQ(receive(from), 1);
        EXPECT_EQ(buf[0], byte);
        EXPECT_EQ(receive(from), UdpSocket::NothingReady);
    }
}

TEST(UdpSocketTest, ADatagramToAPortNobodyHoldsIsNoErrorOfTheNextReceive) {
    std::uint16_t nobody = 0;
    {
        const UdpSocket held("127.0.0.1", 0);
        nobody = held.LocalPort();
    }
    UdpSocket s("127.0.0.1", 0);
    const in_addr to = ResolveIPv4("127.0.0.1");
    const std::uint8_t byte = 1;
    std::array<std::uint8_t, 16> buf{};
    sockaddr_in from{};
    // Each receive waits its time and finds nothing: the refusal that the
    // system may have got for the datagram is neither data nor an error.
    s.SendTo(to, nobody, &byte, 1);
    EXPECT_EQ(s.ReceiveFrom(buf.data(), buf.size(), from, 150), UdpSocket::NothingReady);
    s.SendTo(to, nobody, &byte, 1);
    EXPECT_EQ(s.ReceiveFrom(buf.data(), buf.size(), from, 20), UdpSocket::NothingReady);
    s.SendTo(to, nobody, &byte, 1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    while (std::chrono::steady_clock::now() < until)
        ASSERT_EQ(s.TakeReady(buf.data(), buf.size(), from), UdpSocket::NothingReady);
}

TEST_F(ClientTest, UnresolvableHostReportsOnceWithoutWaiting) {
    auto& clock = FakeClock();
    MakeClient(clock);
    client->Open("no-such-controller.invalid", 6234);
    std::string ver = "unchanged";
    EXPECT_FALSE(client->Cmd_ReadVer(ver));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_FALSE(messages[0].first);
    EXPECT_EQ(messages[0].second, "Socket Error # 11001\r\nHost not found.");
    EXPECT_EQ(client->LastReason(), messages[0].second);
    EXPECT_EQ(clock.Sleeps(), 0);
    EXPECT_EQ(ver, "unchanged");
}

TEST_F(ClientTest, StoppingWhileDatagramsPourInDoesNotHang) {
    MakeClient();
    UdpSocket sender("127.0.0.17", 0);
    client->Open("127.0.0.17", 6234);
    // Make the sender the remembered destination, so its datagrams are handled.
    Exchange().TXBuff[0] = CmdReadVer;
    Exchange().LastCmd = CmdReadVer;
    Exchange().TimeDelay = -Timing.BaseWaitMs;
    Exchange().SendCmd(1);
    const in_addr me = ResolveIPv4("127.0.0.1");
    const Bytes ack = EncodeFrame({1, 1, 2});
    for (int i = 0; i < 200; ++i) sender.SendTo(me, client->LocalPort(), ack.data(), ack.size());
    const auto t0 = std::chrono::steady_clock::now();
    client.reset();  // joins the receiving thread while it waits in a hand-over
    const auto took = std::chrono::steady_clock::now() - t0;
    // The stop wakes the receiving thread at once; a hang, or a thread left to
    // its receive slices under the flood, shows here.
    EXPECT_LT(took, std::chrono::seconds(2));
}

}  // namespace
}  // namespace bootload::testing
