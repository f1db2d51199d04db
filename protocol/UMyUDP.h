// The bootloader client: the one object through which the tool talks to the
// controller. Each command is one exchange: the command code and its
// arguments go into TXBuff, are framed and sent, and the client waits a
// bounded time for a valid frame from the controller whose first byte repeats
// the code. The wait runs on the main thread and keeps the host application
// alive by running its message queue between looks; that is also where
// received datagrams are decoded and matched.
//
// A client is driven from one thread (its owner) with its own platform and
// endpoint; several clients on their own threads and ports run side by side.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "firmware/UAPHexEdit.h"
#include "protocol/FlashImage.h"
#include "protocol/FrameCodec.h"
#include "protocol/Platform.h"
#include "protocol/RttEstimator.h"
#include "protocol/TAPUDP.h"
#include "protocol/Timing.h"
#include "protocol/Wire.h"

namespace bootload {

// Progress of the write: index of the next HEX line to send.
using TOnPress = std::function<void(std::int32_t index, const std::string& Act)>;
// A report: Re false marks a failure or retry.
using TOnMessage = std::function<void(bool Re, const std::string& Act)>;

struct TClientOptions {
    std::string LocalAddress = "0.0.0.0";
    std::uint16_t LocalPort = TAPUDP::DefaultPort;
    // Wait for answers by blocking on the socket until a datagram arrives
    // (the endpoint then has no receiving thread; datagrams are read and
    // handled on the main thread inside the wait) instead of looking every
    // few milliseconds, and skip the pause between program packets (both in
    // Timing.h). The bytes on the wire are the same either way.
    bool Fast = false;
    // Paced: datagrams reach the client through a receiving thread of the
    // endpoint and the platform's hand-over (the window's way) or, when
    // false, are read from the socket at each look for the answer, on the
    // client's own thread: the same looks at the same times, without a
    // thread per client for fleets of hundreds. --fast never has the thread.
    bool ReceiveThread = true;
    // When set, the operator has asked to stop: no further request goes out,
    // and a command that would send one fails with InterruptedReason. The
    // exchange under way when it is set still ends within its wait. Not owned.
    const std::atomic<bool>* Stop = nullptr;
};

// A command's reason when the stop request kept its request from going out.
inline constexpr const char* InterruptedReason = "interrupted";

// The frame buffers (TxPacket, TXBuff, RXBuff, RXLen) come from the codec.
// Front ends see the commands, the events and the loaded file only; the
// exchange state belongs to the client, its endpoint and the tests' seam.
class TMyUDP : private TFrameCodec {
public:
    // Creates the endpoint, which listens at once. Throws ESocketError when
    // the local port cannot be bound.
    explicit TMyUDP(IPlatform& platform, const TClientOptions& options = {});
    ~TMyUDP();
    TMyUDP(const TMyUDP&) = delete;
    TMyUDP& operator=(const TMyUDP&) = delete;

    bool Open(const std::string& AIP, std::int32_t APort);
    bool Cmd_ReadVer(std::string& Ver);
    bool Cmd_Erase();
    bool Cmd_Program();
    bool Cmd_Verfy(std::uint16_t& cr, std::uint16_t& crc2);
    bool Cmd_RunApp();

    // Why the last command failed, in plain words (empty when it succeeded):
    // "no answer from 127.0.0.9:6234 after 1 attempt (2.0 s)", the send
    // error's text, "controller's CRC 0x1234 differs from the file's 0x5879",
    // "the controller refused to run (status 0)", "answer too short: ...".
    const std::string& LastReason() const noexcept { return FLastReason; }
    // Program packets sent again after an attempt failed, over the client's life.
    std::uint32_t PacketsResent() const noexcept { return FPacketsResent; }
    // The local UDP port the endpoint is bound to (the one the system picked
    // when 0 was asked for).
    std::uint16_t LocalPort() const { return FAPUDP->LocalPort(); }

    TOnPress OnPress;
    TOnMessage OnMessage;
    const THEXEditer* HEXEditer = nullptr;  // not owned; set by the front end
    // The image of HEXEditer's file, when the front end made it once for all
    // the clients of a run (it depends on the file alone). Null: each verify
    // builds the image anew from HEXEditer, which may have been reloaded.
    std::shared_ptr<const TVirtualFlash> SharedImage;

private:
    // Tests drive the exchange directly (defined in tests/protocol).
    friend struct TMyUDPTestAccess;
    using TClock = std::chrono::steady_clock;

    void DoMessage(bool Re, const std::string& Act);
    void DoPress(std::int32_t index, const std::string& Act);
    // The endpoint's datagram handler: decodes into RXBuff and applies the
    // acknowledgement rule (LastCmd, hasAck).
    void OnDatagram(const std::uint8_t* data, std::size_t len);
    // Sends TXBuff[0..n-1] and waits for its acknowledgement. A new request
    // first drops every datagram that has arrived, since none of them can
    // answer it; a resend keeps them, as a late answer to the earlier attempt
    // answers the resend as well; but when the earlier attempt never went out
    // (its send failed) there is nothing it could answer, and the resend
    // drops them too. Nothing is sent once a stop is requested. On failure
    // LastReason says why.
    bool SendCmd(std::int32_t n, bool resend = false);
    bool WaitAck(std::int32_t limit);
    // How long SendCmd waits: a --fast program packet's own timeout while the
    // write sets one, else the command's wait (Timing.h).
    std::int32_t AnswerWaitMs() const noexcept;
    // The last accepted answer as the message the step reads, or nothing when
    // it is too short for it (a step must not read its CRC or bytes left from
    // an earlier datagram); LastReason then says what the step needed.
    template <class TAnswer>
    std::optional<TAnswer> ReadAnswer(const char* step);
    // The payload of the last accepted answer (RXBuff without its CRC).
    std::span<const std::uint8_t> AnswerPayload() const noexcept;
    void AnswerTooShort(std::size_t needs, const char* step);
    // Encodes a request into TXBuff; its payload length, for SendCmd.
    template <class TRequest>
    std::int32_t PutRequest(const TRequest& request) {
        return static_cast<std::int32_t>(request.EncodeTo(std::span(TXBuff).first(MaxPayloadBytes)));
    }
    bool SendHexLines(std::int32_t FirstLine, std::int32_t& LineIndex, bool resend = false);
    // After a program packet is acknowledged: a round-trip sample when it went
    // out once. Else answers may still be owed to its other sendings: --fast
    // awaits them a while after the last sending and drops them; those that
    // have not come by then are owed (FOwed).
    void AfterPacket(int resends, TClock::time_point firstSentAt, TClock::time_point earlierSentAt);
    void AwaitOwedAnswers(int resends, TClock::time_point firstSentAt);
    // True for a program answer that comes, while answers to earlier packets
    // are owed, later after the packet's last sending than the round trips
    // seen: it cannot be told from one of those, so it is taken for one (and
    // settles it), not for the packet's acknowledgement.
    bool TakenForOwedAnswer(TClock::time_point at) noexcept;
    // True when at lies within the round trips seen after the last sending
    // (FRtt.AnswerWindowMs, and a wake-up's jitter); false before any round
    // trip is measured.
    bool WithinRoundTrip(TClock::time_point at) const noexcept;
    // "no answer from IP:Port[ to <to>] after N attempts (S s)".
    std::string NoAnswerText(int attempts, std::uint32_t ms, const std::string& to = {}) const;
    // True once the operator asked to stop; LastReason then says so.
    bool StopRequested();
    // Starts a command: no reason yet, its wait (Timing.h) and the code awaited.
    void BeginCommand(TCommand code);
    // Builds VirtualFlash from the loaded file (see FlashImage.h).
    const TFlashRange& BuildFlashImage();
    void CalcHexCRC(std::uint16_t& crc2) const;
    // The loaded file, or an empty list when none was handed over.
    const THEXEditer& Lines() const;

    std::uint8_t LastCmd = 0;
    bool hasAck = false;
    std::string IP;
    std::int32_t Port = 0;
    std::int32_t TimeDelay = 0;

    std::string FLastReason;
    bool FSendFailed = false;     // the last SendCmd failed in the send, not the wait
    std::uint32_t FWaitedMs = 0;  // how long the last SendCmd waited
    std::uint32_t FPacketsResent = 0;
    // --fast program packets: when the last request went out and the last
    // answer was accepted (to the microsecond, for round trips under a tick),
    // the answers accepted since the write last cleared the count and the
    // wait of the packet under way (0: the command's own).
    TClock::time_point FSentAt;
    TClock::time_point FAnsweredAt;
    std::uint32_t FAnswers = 0;
    std::int32_t FPacketWaitMs = 0;
    // Answers still owed to program packets that went out more than once
    // (one sending was answered, the others perhaps not yet), looked for
    // until FOwedUntil (Timing.OwedAnswerMs after the owed sending). Each
    // answer turned away as one of them settles one; a rerun write inherits
    // what is owed.
    std::uint32_t FOwed = 0;
    TClock::time_point FOwedUntil{};
    TRttEstimator FRtt{
        {.FloorMs = Timing.FastFloorMs, .CeilingMs = Timing.PacketWaitMs(), .StartMs = Timing.FastStartMs}};

    IPlatform& FPlatform;
    TClientOptions FOptions;
    const THEXEditer FNoLines;                          // what Lines() gives when no file was handed over
    std::shared_ptr<const TVirtualFlash> VirtualFlash;  // the image the last verify used
    std::unique_ptr<TAPUDP> FAPUDP;
};

template <class TAnswer>
std::optional<TAnswer> TMyUDP::ReadAnswer(const char* step) {
    std::optional<TAnswer> answer = TAnswer::Decode(AnswerPayload());
    if (!answer) AnswerTooShort(TAnswer::Bytes, step);
    return answer;
}

}  // namespace bootload
