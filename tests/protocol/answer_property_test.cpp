// Which datagram a step takes for its answer. Each case runs one step against
// a random sequence of datagrams from the controller (the right answer, a
// wrong one, short ones, frames of other commands, frames with a bad CRC,
// frames cut short, junk), each handed over at a random look of the paced
// wait, some past its end, while a stranger on another loopback address sends
// answers of its own through the real socket. The step's result must be what
// the first whole valid frame of the awaited command from the controller,
// handed over within the wait, says; failure when there is none. Nothing that
// comes after it may change the result.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "firmware/HexLine.h"
#include "protocol/FlashImage.h"
#include "tests/protocol/ClientFixture.h"
#include "tools/process/TestHost.h"

namespace bootload::testing {
namespace {

// A clock that moves 2 ms with each of the client's pauses and no real time,
// and hands the scripted datagrams to the client at the looks they are due:
// look k is the k-th run of the message queue since the script was set.
class ScriptedPlatform : public FakeClockPlatform {
public:
    std::function<void(const Bytes&)> Deliver;
    void Script(std::multimap<int, Bytes> due) {
        FDue = std::move(due);
        FLook = 0;
    }
    void ProcessMessages() override {
        ++FLook;
        const auto [from, to] = FDue.equal_range(FLook);
        for (auto it = from; it != to; ++it) Deliver(it->second);
        FakeClockPlatform::ProcessMessages();  // the real socket's hand-overs
    }

private:
    std::multimap<int, Bytes> FDue;
    int FLook = 0;
};

enum class AnswerKind { Answer, OtherCode, BadCrc, CutShort, Junk };

// A datagram of the given kind for a step awaiting `code`. Answers carry 1
// to 5 payload bytes: short ones, right ones and wrong ones alike.
Bytes MakeDatagram(AnswerKind kind, std::uint8_t code, std::uint16_t goodCrc, std::mt19937& rng) {
    auto byte = [&] {
        // Control bytes and the values the steps look for, often.
        static constexpr std::uint8_t Likely[] = {0x00, 0x01, 0x04, 0x10, 0xFF};
        return rng() % 2 ? Likely[rng() % 5] : static_cast<std::uint8_t>(rng());
    };
    Bytes payload{code};
    const std::size_t extra = rng() % 5;
    for (std::size_t k = 0; k < extra; ++k) payload.push_back(byte());
    if (code == CmdVerify && payload.size() >= 4 && rng() % 2) {  // half of them the right CRC and status
        payload[1] = static_cast<std::uint8_t>(goodCrc);
        payload[2] = static_cast<std::uint8_t>(goodCrc >> 8);
        payload[3] = 1;
    }
    switch (kind) {
        case AnswerKind::Answer:
            return EncodeFrame(payload);
        case AnswerKind::OtherCode:
            payload[0] = static_cast<std::uint8_t>(1 + (code + rng() % 4) % 5);  // another of the five
            return EncodeFrame(payload);
        case AnswerKind::BadCrc: {
            Bytes d = EncodeFrame(payload);
            d[d.size() - 2] ^= static_cast<std::uint8_t>(1 + rng() % 0x0F);
            return d;
        }
        case AnswerKind::CutShort: {
            Bytes d = EncodeFrame(payload);
            d.resize(1 + rng() % (d.size() - 1));
            return d;
        }
        case AnswerKind::Junk:
            break;
    }
    Bytes d(1 + rng() % 12);
    for (auto& b : d) b = byte();
    return d;
}

// What the step makes of the answer it took.
bool Verdict(std::uint8_t code, const Bytes& payload, std::uint16_t goodCrc) {
    switch (code) {
        case CmdReadVer:
            return payload.size() >= ReadVerAnswer::Bytes;
        case CmdVerify:
            return payload.size() >= VerifyAnswer::Bytes && (payload[1] | payload[2] << 8) == goodCrc &&
                   payload[3] == 1;
        case CmdRunApp:
            return payload.size() >= RunAppAnswer::Bytes && payload[2] != 0;
        default:
            return true;
    }
}

class AnswerProperty : public ClientTest {};

TEST_F(AnswerProperty, TheFirstValidAnswerWithinTheWaitDecidesTheStep) {
    ScriptedPlatform scripted;
    FakeController ctl("127.0.0.41");  // silent: the answers come from the script
    MakeClient(scripted, /*fast=*/false, /*receiveThread=*/true);
    struct ClientFirst {  // the client goes before the platform it uses, however the test ends
        std::unique_ptr<TMyUDP>& client;
        ~ClientFirst() { client.reset(); }
    } clientFirst{client};
    Connect(ctl);
    scripted.Deliver = [this](const Bytes& d) { Exchange().Deliver(d); };
    // One data line and the end of file: a verify asks about its range.
    THEXEditer hex;
    for (const Bytes& raw : {Record(4, 0, {0x1D, 0x00}), Record(0, 0, {1, 2, 3, 4, 5, 6, 7, 8}), Record(1, 0, {})})
        hex.Add(RecordFromBytes(raw.data()));
    client->HEXEditer = &hex;
    const std::uint16_t goodCrc = VirtualFlashImage(hex).Range().CRC;

    // Answers from a stranger's address, all the while: the endpoint drops them.
    std::atomic<bool> done{false};
    std::thread stranger;
    struct Join {  // also when an assertion ends the test
        std::atomic<bool>& done;
        std::thread& thread;
        ~Join() {
            done = true;
            if (thread.joinable()) thread.join();
        }
    } join{done, stranger};
    if (!UnderWine()) {  // Wine sends from 127.0.0.1 whatever loopback address a socket asks for
        const std::uint16_t port = client->LocalPort();
        stranger = std::thread([&done, port, goodCrc] {
            UdpSocket foreign("127.0.0.42", 0);
            const in_addr me = ResolveIPv4("127.0.0.1");
            std::mt19937 rng(7);
            while (!done) {
                const std::uint8_t code = static_cast<std::uint8_t>(1 + rng() % 5);
                const Bytes d =
                    EncodeFrame({code, static_cast<std::uint8_t>(goodCrc), static_cast<std::uint8_t>(goodCrc >> 8), 1});
                foreign.SendTo(me, port, d.data(), d.size());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }

    constexpr CommandCode Steps[] = {CmdReadVer, CmdErase, CmdProgram, CmdVerify, CmdRunApp};
    std::mt19937 rng(20261216);
    std::map<std::string, int> seen;  // how often each outcome came up, so the cases are known to vary
    for (int c = 0; c < 600; ++c) {
        const CommandCode code = Steps[rng() % 5];
        // The looks of one wait; the write's first attempt only, as its
        // resends would take later answers.
        const int looks = static_cast<int>(Timing.CommandWaitMs(code) / Timing.LookPauseMs);
        std::multimap<int, Bytes> due;
        bool expected = false;
        bool decided = false;
        const int count = static_cast<int>(rng() % 6);
        std::vector<std::pair<int, Bytes>> sequence;
        for (int k = 0; k < count; ++k) {
            const auto kind = static_cast<AnswerKind>(rng() % 5);
            // Mostly early in the wait, now and then at its last looks: the
            // last one is past its end.
            const int look = rng() % 4 ? 1 + static_cast<int>(rng() % 8) : looks - 2 + static_cast<int>(rng() % 3);
            sequence.emplace_back(look, MakeDatagram(kind, code, goodCrc, rng));
        }
        std::stable_sort(sequence.begin(), sequence.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [look, d] : sequence) {
            due.emplace(look, d);
            const auto payload = DecodeFrame(d);
            // Handed over at look k, an answer is seen when 2k ms is still
            // within the wait: before the last look.
            if (decided || !payload || CommandOf(*payload) != code || look >= looks) continue;
            decided = true;
            expected = Verdict(code, *payload, goodCrc);
        }
        scripted.Script(due);
        bool result = false;
        std::string ver;
        std::uint16_t cr = 0;
        std::uint16_t crc2 = 0;
        switch (code) {
            case CmdReadVer:
                result = client->Cmd_ReadVer(ver);
                break;
            case CmdErase:
                result = client->Cmd_Erase();
                break;
            case CmdProgram:
                result = client->Cmd_Program();
                break;
            case CmdVerify:
                result = client->Cmd_Verfy(cr, crc2);
                break;
            default:
                result = client->Cmd_RunApp();
                break;
        }
        std::ostringstream trace;
        trace << "case " << c << ", command " << int{code} << ":";
        for (const auto& [look, d] : sequence) {
            trace << " [look " << look;
            for (const auto b : d) trace << " " << int{b};
            trace << "]";
        }
        ASSERT_EQ(result, expected) << trace.str() << "; reason: " << client->LastReason();
        EXPECT_EQ(client->LastReason().empty(), result) << trace.str();
        seen[std::to_string(code) + (decided ? (expected ? " ok" : " refused") : " unanswered")]++;
    }
    // Every command met each outcome its answers can give.
    for (const char* outcome : {"1 ok", "1 refused", "1 unanswered", "2 ok", "2 unanswered", "3 ok", "3 unanswered",
                                "4 ok", "4 refused", "4 unanswered", "5 ok", "5 refused", "5 unanswered"})
        EXPECT_GT(seen[outcome], 0) << outcome;
}

}  // namespace
}  // namespace bootload::testing
