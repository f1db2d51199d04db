/*
 * Runs the request and answer exchanges with the controller over one UDP endpoint. A command
 * starts with BeginCommand, encodes its request into TXBuff and passes the length to SendCmd or
 * SendQuery; SendCmd frames and sends it, then WaitAck loops until OnDatagram has marked an answer
 * or the time is up. OnDatagram is called on the same thread, from that loop's reads or message
 * pumping, so LastCmd, hasAck and RXBuff are shared without a lock. WaitAck leaves LastCmd at 0,
 * so a further sending has to set it anew.
 */
#include "protocol/UMyUDP.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <optional>

namespace bootload {

TMyUDP::TMyUDP(Platform& platform, const ClientOptions& options)
    : FPlatform(platform),
      FOptions(options),
      FAPUDP(std::make_unique<TAPUDP>(
          platform, [this](const std::uint8_t* data, std::size_t len) { OnDatagram(data, len); }, options.LocalAddress,
          options.LocalPort, !options.Fast && options.ReceiveThread)) {}

// The endpoint goes first, by hand: its destructor still serves hand-overs, which call OnDatagram,
// and members declared after FAPUDP would otherwise already be destroyed by then.
TMyUDP::~TMyUDP() { FAPUDP.reset(); }

const THEXEditer& TMyUDP::Lines() const { return HEXEditer ? *HEXEditer : FNoLines; }

// Only stores the address for later sends; nothing goes out, so true does not mean that a
// controller is there.
bool TMyUDP::Open(const std::string& AIP, std::int32_t APort) {
    IP = AIP;
    Port = APort;
    return true;
}

void TMyUDP::DoMessage(bool Re, const std::string& Act) {
    // Calling an empty std::function throws, so an unset handler is skipped.
    if (OnMessage) OnMessage(Re, Act);
}

void TMyUDP::DoPress(std::int32_t index, const std::string& Act) {
    if (OnPress) OnPress(index, Act);
}

void TMyUDP::OnDatagram(const std::uint8_t* data, std::size_t len) {
    if (LastCmd == 0) return;  // nobody waits: nothing can be taken
    std::array<std::uint8_t, RxBuffSize> frame;
    std::int32_t frameLen = 0;
    // CommandOf looks at the frame only after UnpackFrame has accepted it; the order of the two
    // tests matters.
    if (!UnpackFrame(data, len, frame.data(), frame.size(), frameLen) || CommandOf(frame) != LastCmd) {
        ++FNotAnswers;
        return;
    }
    if (hasAck) return;  // the answer is taken; this one changes nothing
    std::copy_n(frame.begin(), frameLen, RXBuff.begin());
    RXLen = frameLen;
    hasAck = true;
    FAnsweredAt = Clock::now();
}

void TMyUDP::BeginCommand(CommandCode code) {
    FLastReason.clear();
    TimeDelay = Timing.ExtraWaitMs(code);
    LastCmd = code;
    BeginTally();
}

void TMyUDP::BeginTally() noexcept {
    FLateAnswers = 0;
    FNotAnswers = 0;
}

std::string TMyUDP::NoAnswerText(int attempts, std::uint32_t ms, const std::string& to) const {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", ms / 1000.0);
    std::string text = "no answer from " + IP + ":" + std::to_string(Port) + (to.empty() ? "" : " to " + to) +
                       " after " + std::to_string(attempts) + (attempts == 1 ? " sending (" : " sendings (") + seconds +
                       " s)";
    // Say what did come, so that nobody reads "no answer" as silence.
    std::string came;
    // With one late answer and two other datagrams the text ends in "; 1 answer came too late to
    // count, 2 datagrams held no answer".
    if (FLateAnswers > 0)
        came = std::to_string(FLateAnswers) +
               (FLateAnswers == 1 ? " answer came too late to count" : " answers came too late to count");
    if (FNotAnswers > 0)
        came += (came.empty() ? "" : ", ") + std::to_string(FNotAnswers) +
                (FNotAnswers == 1 ? " datagram held no answer" : " datagrams held no answer");
    return came.empty() ? text : text + "; " + came;
}

bool TMyUDP::StopRequested() {
    if (FOptions.Stop == nullptr || !FOptions.Stop->load()) return false;
    FLastReason = InterruptedReason;
    return true;
}

bool TMyUDP::SendCmd(std::int32_t n, bool resend) {
    FWaited = false;
    if (StopRequested()) return false;
    const std::vector<std::uint8_t> datagram = Encode(n);
    // Has to run before the send, or it could drop the new answer, and before FSendFailed is
    // cleared below, since it reads the previous sending's result.
    if (!resend || FSendFailed) FAPUDP->DiscardArrived();
    RXLen = 0;
    bool result = false;
    FSendFailed = false;
    // Taken before the send, so FWaitedMs includes the time spent sending; WaitAck starts its own
    // count afterwards.
    const std::uint32_t t0 = FPlatform.TickCount();
    std::optional<std::string> sendError;  // the send's own error text, when it raised one
    try {
        FAPUDP->SendData(IP, Port, datagram);
        FSentAt = Clock::now();
        result = WaitAck(AnswerWaitMs());
    } catch (const std::exception& e) {
        sendError = e.what();
    } catch (...) {
        sendError = "Unknown error";
    }
    if (sendError) {
        FSendFailed = true;
        FLastReason = *sendError;
        DoMessage(false, *sendError);
        result = false;
    } else {
        FWaited = true;
    }
    FWaitedMs = FPlatform.TickCount() - t0;
    // A send error keeps its own text; only an unanswered wait gets this one, which SendQuery
    // replaces with its totals.
    if (!result && !FSendFailed) FLastReason = NoAnswerText(1, FWaitedMs);
    return result;
}

std::int32_t TMyUDP::AnswerWaitMs() const noexcept {
    // An erase waits 3000 + 2000 = 5000 ms; an attempt wait of 0 means that none is set.
    return FAttemptWaitMs > 0 ? FAttemptWaitMs : TimeDelay + Timing.BaseWaitMs;
}

bool TMyUDP::WaitAck(std::int32_t limit) {
    hasAck = false;
    const std::uint32_t t0 = FPlatform.TickCount();
    for (;;) {
        // Unsigned 32-bit difference: a wrap of the tick counter does no harm.
        const std::uint32_t elapsed = FPlatform.TickCount() - t0;
        // Both sides are widened so that the signed limit is not converted to unsigned: a limit of
        // 0 or less is late at the first look.
        const bool late = static_cast<std::int64_t>(elapsed) >= static_cast<std::int64_t>(limit);
        if (RXLen > 0 && hasAck) {
            // --fast blocks until the answer comes: one read as the time ran
            // out still counts. The paced look counts only what came within
            // the wait: an answer handled in the last pumping past it is not
            // taken.
            if (FOptions.Fast || !late) {
                LastCmd = 0;
                return true;
            }
            // Reached only when late, so the wait ends just below. With a limit of 2000 ms, an
            // answer handled in a round that ends at 2001 ms is counted here.
            ++FLateAnswers;
            hasAck = false;
            RXLen = 0;
        }
        if (late) break;
        if (FOptions.Fast) {
            // The remainder is above 0, as a late wait has already left the loop: 120 ms into a
            // 500 ms limit, this waits up to 380 ms. A datagram that is no answer just leads to
            // another round.
            FAPUDP->Receive(static_cast<std::uint32_t>(static_cast<std::int64_t>(limit) - elapsed));
        } else {
            FPlatform.Sleep(Timing.LookPauseMs);
            // With a receiving thread, the datagrams arrive through ProcessMessages below instead.
            if (!FOptions.ReceiveThread) FAPUDP->ReceiveArrived();
        }
        FPlatform.ProcessMessages();
    }
    LastCmd = 0;
    return false;
}

bool TMyUDP::SendQuery(std::int32_t n) {
    // Kept in a local because each WaitAck zeroes LastCmd, and every attempt needs the code again.
    const auto code = static_cast<CommandCode>(LastCmd);
    if (!FOptions.Fast || !OnlyAsks(code)) return SendCmd(n);
    RttEstimator& rtt = code == CmdVerify ? FVerifyRtt : FVersionRtt;
    const std::uint32_t whole = Timing.CommandWaitMs(code);
    // Resets FAttemptWaitMs to 0 on each way out of this method.
    const AttemptWaits attemptWaits{FAttemptWaitMs};
    std::uint32_t waited = 0;
    std::uint32_t sendings = 0;
    for (int attempt = 1;; ++attempt) {
        LastCmd = code;
        // The last attempt is cut to what is left. An unmeasured version request that starts at
        // 500 ms and doubles waits 500, 1000, then 500 ms, which makes the whole 2000.
        FAttemptWaitMs = static_cast<std::int32_t>(std::min(rtt.TimeoutMs(attempt), whole - waited));
        const bool answered = SendCmd(n, attempt > 1);
        if (!FWaited) return false;  // a send error or the stop: said why already
        ++sendings;
        if (answered) {
            // A round trip only when the answer can be told to be the first
            // sending's (Karn); else the doublings are kept.
            if (sendings == 1)
                rtt.Sample(std::chrono::duration<double, std::milli>(FAnsweredAt - FSentAt).count());
            else
                rtt.KeepBackoff(attempt - 1);
            return true;
        }
        // Adds the planned wait, not the measured one, so the sum lands exactly on whole and the
        // subtraction above cannot wrap.
        waited += static_cast<std::uint32_t>(FAttemptWaitMs);
        if (waited >= whole) {
            FLastReason = NoAnswerText(attempt, waited);
            return false;
        }
    }
}

std::span<const std::uint8_t> TMyUDP::AnswerPayload() const noexcept {
    // An RXLen no longer than the CRC gives an empty payload instead of a wrapped size. The span
    // points into RXBuff, so it must be decoded before the next exchange overwrites it.
    const std::size_t got =
        RXLen > static_cast<std::int32_t>(CrcBytes) ? static_cast<std::size_t>(RXLen) - CrcBytes : 0;
    return std::span(RXBuff).first(std::min(got, RXBuff.size()));
}

void TMyUDP::AnswerTooShort(std::size_t needs, const char* step) {
    const std::size_t got = AnswerPayload().size();
    FLastReason = "answer too short: " + std::to_string(got) + (got == 1 ? " payload byte" : " payload bytes") +
                  " where " + step + " needs " + std::to_string(needs);
}

// Ver is written only on success; after a failure it keeps the caller's value.
bool TMyUDP::Cmd_ReadVer(std::string& Ver) {
    BeginCommand(CmdReadVer);
    if (!SendQuery(PutRequest(ReadVerRequest{}))) return false;
    const auto answer = ReadAnswer<ReadVerAnswer>("read version");
    if (answer) Ver = answer->Text();
    return answer.has_value();
}

bool TMyUDP::Cmd_Erase() {
    BeginCommand(CmdErase);
    // Sent once even with --fast, since it changes the controller. The acknowledgement alone is
    // success; no payload is read.
    return SendCmd(PutRequest(EraseRequest{}));
}

bool TMyUDP::Cmd_RunApp() {
    BeginCommand(CmdRunApp);
    if (!SendCmd(PutRequest(RunAppRequest{}))) return false;
    const auto answer = ReadAnswer<RunAppAnswer>("run");
    if (!answer) return false;
    // Any status but 0 counts as accepted. A refusal arrives as a valid answer, so SendCmd has set
    // no reason and it is written here.
    if (answer->Status != 0) return true;
    FLastReason = "the controller refused to run (status " + std::to_string(answer->Status) + ")";
    return false;
}

}  // namespace bootload
