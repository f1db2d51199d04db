// The write: every line of the HEX file, byte for byte and in file order, in
// program packets of up to 17 lines, each acknowledged before the next.
#include <algorithm>
#include <chrono>

#include "protocol/UMyUDP.h"

namespace bootload {

namespace {
constexpr int MaxLinesPerPacket = 17;
constexpr int PayloadLimit = 500;  // a further line must keep the payload below this
}  // namespace

bool TMyUDP::SendHexLines(std::int32_t FirstLine, std::int32_t& LineIndex, bool resend) {
    TimeDelay = Timing.ExtraWaitMs(CmdProgram);
    const THEXEditer& hex = Lines();
    const std::int32_t count = hex.Count();
    if (FirstLine >= count) {
        FLastReason = count == 0 ? "the file has no lines to write" : "no line left to write";
        return false;
    }
    LineIndex = FirstLine;
    LastCmd = CmdProgram;
    // The header; the lines' records follow it straight from the file.
    std::int32_t len = PutRequest(
        TProgramPacket{.Flag = LineIndex > 0 ? TProgramPacket::NextFlag : TProgramPacket::FirstFlag, .Records = {}});

    TLineCursor line = hex.LinesFrom(LineIndex);
    const TLineBytes first = *line;
    if (first.LenHex == 0) {
        FLastReason = "line " + std::to_string(LineIndex + 1) + " holds no bytes to write";
        return false;
    }
    std::copy_n(first.Data, first.LenHex, TXBuff.begin() + len);
    len += first.LenHex;
    ++LineIndex;

    for (int k = 1; k < MaxLinesPerPacket; ++k) {
        if (LineIndex >= count) break;
        const TLineBytes next = *++line;
        if (len + next.LenHex >= PayloadLimit) break;
        std::copy_n(next.Data, next.LenHex, TXBuff.begin() + len);
        len += next.LenHex;
        ++LineIndex;
    }
    return SendCmd(len, resend);
}

// Paced, every attempt waits the timing table's time, the first answer
// within it acknowledges the packet, and the packet fails after the table's
// number of attempts. With --fast, each attempt waits its own timeout from
// the round-trip estimate, and the packet fails only once its attempts have
// waited as long in all as the paced attempts would have; until then it is
// sent again, as often as that takes.
bool TMyUDP::Cmd_Program() {
    FLastReason.clear();
    std::int32_t lineIndex = 0;
    const std::int32_t lineCount = Lines().Count();
    // Other commands keep their own waits.
    struct TEndAttemptWait {
        std::int32_t& wait;
        ~TEndAttemptWait() { wait = 0; }
    } endAttemptWait{FAttemptWaitMs};
    for (;;) {
        if (StopRequested()) return false;
        if (!FOptions.Fast) FPlatform.Sleep(Timing.PacketPauseMs);
        DoPress(lineIndex, "");
        const std::int32_t firstLine = lineIndex;
        int attempts = 0;
        std::uint32_t sendings = 0;
        std::uint32_t waitedMs = 0;
        BeginTally();
        TClock::time_point firstSentAt;
        for (;;) {
            if (FOptions.Fast) {
                FAttemptWaitMs = static_cast<std::int32_t>(
                    std::min(FPacketRtt.TimeoutMs(attempts + 1), Timing.PacketGiveUpMs() - waitedMs));
            }
            const bool acknowledged = SendHexLines(firstLine, lineIndex, attempts > 0);
            const bool sent = lineIndex > firstLine && !FSendFailed && FLastReason != InterruptedReason;
            if (sent && ++sendings == 1) firstSentAt = FSentAt;
            if (acknowledged) break;
            ++attempts;
            // An attempt that never went out counts as a whole paced wait; in
            // --fast one that timed out counts as its own timeout, so that the
            // give-up time is the paced one to the millisecond however late the
            // thread woke.
            if (FOptions.Fast)
                waitedMs += sent ? static_cast<std::uint32_t>(FAttemptWaitMs) : Timing.PacketWaitMs();
            else
                waitedMs += FWaitedMs;
            if (StopRequested()) return false;  // no attempt after the stop
            DoMessage(false, "Try Again! " + std::to_string(attempts));
            if (FOptions.Fast ? waitedMs >= Timing.PacketGiveUpMs() : attempts >= Timing.PacketAttempts) {
                // A packet that went out but was never acknowledged: say which
                // lines and how long; other failures have said why already.
                if (sent)
                    FLastReason = NoAnswerText(
                        attempts, waitedMs,
                        "the packet of lines " + std::to_string(firstLine + 1) + "-" + std::to_string(lineIndex));
                return false;
            }
            if (lineIndex > firstLine) ++FPacketsResent;
        }
        if (FOptions.Fast) AfterAnswered(FPacketRtt, sendings, firstSentAt);
        if (lineIndex >= lineCount) {
            // The whole file is written: the progress shows it.
            FLastReason.clear();
            DoPress(lineIndex, "");
            return true;
        }
    }
}

void TMyUDP::AfterAnswered(TRttEstimator& rtt, std::uint32_t sendings, TClock::time_point firstSentAt) {
    using TMs = std::chrono::duration<double, std::milli>;
    if (sendings <= 1) {
        rtt.Sample(TMs(FAnsweredAt - FSentAt).count());
        return;
    }
    // The answer taken answers one of the sendings: it came at least so long
    // after the last one, and at most so long after the first. Until the
    // answers to the other sendings have come, or the slowest round trips
    // seen have passed since the last sending, one of them could be taken
    // for the next request's answer: wait for them. A sending that was lost
    // owes nothing, and costs only this wait.
    const auto code = static_cast<TCommand>(CommandOf(RXBuff));
    rtt.AtLeast(TMs(FAnsweredAt - FSentAt).count());
    const double slowestMs = std::max(rtt.SlowestRecentMs(), TMs(FAnsweredAt - firstSentAt).count());
    const auto trailing = std::chrono::duration_cast<TClock::duration>(TMs(std::min(
        Timing.TrailingRoundTrips * slowestMs + Timing.FastFloorMs, static_cast<double>(Timing.CommandWaitMs(code)))));
    const TClock::time_point until = FSentAt + trailing;
    while (FAnswers < sendings) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - TClock::now()).count();
        if (left <= 0) break;
        LastCmd = code;  // answers are counted, the one taken stays
        FAPUDP->Receive(static_cast<std::uint32_t>(left));
        FPlatform.ProcessMessages();
    }
    LastCmd = 0;
    if (FAnswers >= sendings) {
        // Every sending was answered, in order: the first answer's round trip
        // is the first sending's, the last answer's the last sending's.
        rtt.Sample(TMs(FAnsweredAt - firstSentAt).count());
        rtt.Sample(TMs(FLastAnswerAt - FSentAt).count());
    } else {
        rtt.KeepBackoff(static_cast<int>(sendings) - 1);
    }
}

}  // namespace bootload
