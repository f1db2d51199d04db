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
#include <vector>

#include "firmware/UAPHexEdit.h"
#include "platform/Platform.h"
#include "protocol/FastWrite.h"
#include "protocol/FlashImage.h"
#include "protocol/FrameCodec.h"
#include "protocol/RttEstimator.h"
#include "protocol/TAPUDP.h"
#include "protocol/Timing.h"
#include "protocol/Wire.h"

namespace bootload {

// Progress of the write: index of the next HEX line to send.
using TOnPress = std::function<void(std::int32_t index, const std::string& Act)>;
// A report: Re false marks a failure or retry.
using TOnMessage = std::function<void(bool Re, const std::string& Act)>;

struct ClientOptions {
    std::string LocalAddress = "0.0.0.0";
    std::uint16_t LocalPort = TAPUDP::DefaultPort;
    // Wait for answers by blocking on the socket until a datagram arrives
    // (the endpoint then has no receiving thread; datagrams are read and
    // handled on the main thread inside the wait) instead of looking every
    // few milliseconds, and write with the pacing of protocol/FastWrite.h.
    // The bytes of each datagram are the same either way.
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
class TMyUDP : private FrameCodec {
public:
    // Creates the endpoint, which listens at once. Throws SocketError when
    // the local port cannot be bound.
    explicit TMyUDP(Platform& platform, const ClientOptions& options = {});
    ~TMyUDP();
    TMyUDP(const TMyUDP&) = delete;
    TMyUDP& operator=(const TMyUDP&) = delete;

    bool Open(const std::string& AIP, std::int32_t APort);
    bool Cmd_ReadVer(std::string& Ver);
    bool Cmd_Erase();
    bool Cmd_Program();
    bool Cmd_Verfy(std::uint16_t& cr, std::uint16_t& crc2);
    bool Cmd_RunApp();

    // One verify exchange about any range: true when the controller answers
    // with request.Crc and status 1. A failure's reason names the expected CRC
    // as whose ("the file's", "erased flash's"); answered gets the answer
    // taken (its CRC and status), when one was. The request is sent once and waits the
    // verify's whole wait, --fast or not: ranges asked one after the other
    // share the answer's code, and answers to a request sent again could
    // still be on their way when the next range is asked (a large range
    // keeps the controller busy for a while).
    bool ConfirmRange(const VerifyRequest& request, const char* whose, std::optional<VerifyAnswer>* answered = nullptr);

    // Why the last command failed, in plain words (empty when it succeeded):
    // "no answer from 127.0.0.9:6234 after 1 sending (2.0 s)", the send
    // error's text, "controller's CRC 0x1234 differs from the file's 0x5879",
    // "the controller refused to run (status 0)", "answer too short: ...".
    const std::string& LastReason() const noexcept { return FLastReason; }
    // Program packets sent again after an attempt failed, over the client's life.
    std::uint32_t PacketsResent() const noexcept { return FPacketsResent; }
    // --fast: write from now on as without it (one sending at a time, each
    // waiting the paced wait, the pause before each packet); the other
    // commands keep --fast's waits. What a run's later attempts do once a
    // --fast write has failed.
    void WriteAsPaced() noexcept { FWritePaced = true; }
    bool WritesPaced() const noexcept { return !FOptions.Fast || FWritePaced; }
    // --fast: program answers that came when none was owed (doubled on the
    // way, or past their wait), over the client's life.
    std::uint32_t UnaccountedAnswers() const noexcept { return FFastWrite ? FFastWrite->Unaccounted() : 0; }
    // The local UDP port the endpoint is bound to (the one the system picked
    // when 0 was asked for).
    std::uint16_t LocalPort() const { return FAPUDP->LocalPort(); }

    TOnPress OnPress;
    TOnMessage OnMessage;
    const THEXEditer* HEXEditer = nullptr;  // not owned; set by the front end
    // The image of HEXEditer's file, when the front end made it once for all
    // the clients of a run (it depends on the file alone). Null: each verify
    // builds the image anew from HEXEditer, which may have been reloaded.
    std::shared_ptr<const VirtualFlashImage> SharedImage;

private:
    // Tests drive the exchange directly (defined in tests/protocol).
    friend struct TMyUDPTestAccess;
    using Clock = std::chrono::steady_clock;

    void DoMessage(bool Re, const std::string& Act);
    void DoPress(std::int32_t index, const std::string& Act);
    // The endpoint's datagram handler (datagrams from the controller's
    // address only). Each datagram is decoded into a buffer of its own; the
    // first whole valid frame of the awaited code during a wait becomes the
    // answer (RXBuff, RXLen, hasAck) and is final: nothing that comes after
    // it, nor any frame of another code, partial frame or junk, touches it.
    // Outside a wait nothing is taken. What is not taken is counted for the
    // failure's reason.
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
    // How long SendCmd waits: the attempt's own timeout while --fast sets
    // one, else the command's wait (Timing.h).
    std::int32_t AnswerWaitMs() const noexcept;
    // A request (payload length n, LastCmd and TimeDelay set): paced, or one
    // that changes the controller, one SendCmd. With --fast a request that
    // only asks (OnlyAsks in Wire.h) is sent again whenever its round trip's
    // timeout passes unanswered, until the command's whole wait has passed
    // since the first sending; any sending's answer acknowledges it (all
    // of them are the same question, and the next request asks another
    // command, whose answers these cannot pass for).
    bool SendQuery(std::int32_t n);
    // The payload of the answer taken (RXBuff without its CRC).
    std::span<const std::uint8_t> AnswerPayload() const noexcept;
    // The answer taken as the message the step reads, or nothing when it is
    // too short for it (a step must not read its CRC or bytes left from an
    // earlier datagram); LastReason then says what the step needed.
    template <class AnswerType>
    std::optional<AnswerType> ReadAnswer(const char* step);
    void AnswerTooShort(std::size_t needs, const char* step);
    // Encodes a request into TXBuff; its payload length, for SendCmd.
    template <class RequestType>
    std::int32_t PutRequest(const RequestType& request) {
        return static_cast<std::int32_t>(request.EncodeTo(std::span(TXBuff).first(MaxPayloadBytes)));
    }
    bool SendHexLines(std::int32_t FirstLine, std::int32_t& LineIndex, bool resend = false);
    // Puts the packet that begins with line FirstLine into TXBuff; its
    // payload length, LineIndex behind its last line. 0 when there is no
    // packet to make (LastReason says why).
    std::int32_t PackHexLines(std::int32_t FirstLine, std::int32_t& LineIndex);
    // The write with --fast's pacing (protocol/FastWrite.h).
    bool FastProgram();
    // Starts counting a request's answers afresh.
    void BeginTally() noexcept;
    // Why a request failed once it went out `attempts` times over ms:
    // "no answer from IP:Port[ to <to>] after N sendings (S s)", and when
    // datagrams came that were not taken, what they were.
    std::string NoAnswerText(int attempts, std::uint32_t ms, const std::string& to = {}) const;
    // True once the operator asked to stop; LastReason then says so.
    bool StopRequested();
    // Starts a command: no reason yet, its wait (Timing.h) and the code awaited.
    void BeginCommand(CommandCode code);
    // Sends a verify request (the command begun) and checks its answer; once:
    // one sending with the whole wait, else as SendQuery sends.
    bool Confirm(const VerifyRequest& request, const char* whose, std::optional<VerifyAnswer>* answered = nullptr,
                 bool once = false);
    // Builds VirtualFlash from the loaded file (see FlashImage.h).
    const FlashRange& BuildFlashImage();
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
    bool FWaited = false;         // the last SendCmd sent its request and waited (no send error, no stop)
    std::uint32_t FWaitedMs = 0;  // how long the last SendCmd waited
    std::uint32_t FPacketsResent = 0;
    // The request under way (since BeginTally): when its last sending went
    // out and its answer was taken (to the microsecond, for round trips
    // under a tick), answers of the awaited code that came past a paced
    // wait, and datagrams from the controller that were no answer (no valid
    // frame, or another command's).
    Clock::time_point FSentAt;
    Clock::time_point FAnsweredAt;
    std::uint32_t FLateAnswers = 0;
    std::uint32_t FNotAnswers = 0;
    // --fast: the wait of the attempt under way (0: the command's own).
    std::int32_t FAttemptWaitMs = 0;
    // While a request sets its attempts' own waits; the commands after it
    // keep theirs.
    struct AttemptWaits {
        std::int32_t& WaitMs;
        ~AttemptWaits() { WaitMs = 0; }
    };
    // --fast round trips of the requests that only ask, one estimate for each.
    RttEstimator FVersionRtt{{.FloorMs = Timing.FastFloorMs,
                              .CeilingMs = Timing.CommandWaitMs(CmdReadVer),
                              .StartMs = Timing.FastQueryStartMs(CmdReadVer)}};
    RttEstimator FVerifyRtt{{.FloorMs = Timing.FastFloorMs,
                             .CeilingMs = Timing.CommandWaitMs(CmdVerify),
                             .StartMs = Timing.FastQueryStartMs(CmdVerify)}};

    Platform& FPlatform;
    ClientOptions FOptions;
    const THEXEditer FNoLines;                              // what Lines() gives when no file was handed over
    std::shared_ptr<const VirtualFlashImage> VirtualFlash;  // the image the last verify used
    std::unique_ptr<TAPUDP> FAPUDP;
    // --fast's write, made with the first one: its lanes and what they owe
    // outlive each write (a rerun write inherits them).
    std::unique_ptr<FastWrite> FFastWrite;
    bool FWritePaced = false;
};

template <class AnswerType>
std::optional<AnswerType> TMyUDP::ReadAnswer(const char* step) {
    std::optional<AnswerType> answer = AnswerType::Decode(AnswerPayload());
    if (!answer) AnswerTooShort(AnswerType::Bytes, step);
    return answer;
}

}  // namespace bootload
