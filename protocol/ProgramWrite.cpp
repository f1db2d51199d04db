// The write: every line of the HEX file, byte for byte and in file order, in
// program packets of up to 17 lines, each acknowledged before the next.
#include <algorithm>
#include <chrono>
#include <utility>

#include "protocol/UMyUDP.h"

namespace bootload {

namespace {
// How late a thread may wake, or an answer be read, on a busy machine
// without anything being wrong (ms).
constexpr double WakeJitterMs = 0.5;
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

// Paced, every attempt waits the timing table's time and the packet fails after
// the table's number of attempts. With --fast, each attempt waits its own
// timeout from the round-trip estimate, and the packet fails only once its
// attempts have waited as long in all as the paced attempts would have;
// until then it is sent again, as often as that takes.
bool TMyUDP::Cmd_Program() {
    FLastReason.clear();
    std::int32_t lineIndex = 0;
    const std::int32_t lineCount = Lines().Count();
    // Other commands keep their own waits.
    struct TEndFastWaits {
        TMyUDP& client;
        ~TEndFastWaits() { client.FPacketWaitMs = 0; }
    } endFastWaits{*this};
    for (;;) {
        if (StopRequested()) return false;
        if (!FOptions.Fast) FPlatform.Sleep(Timing.PacketPauseMs);
        DoPress(lineIndex, "");
        const std::int32_t firstLine = lineIndex;
        int attempts = 0;
        std::uint32_t waitedMs = 0;
        FAnswers = 0;
        TClock::time_point firstSentAt;
        TClock::time_point earlierSentAt;  // the latest sending before the last
        for (;;) {
            if (attempts > 0) earlierSentAt = FSentAt;
            if (FOptions.Fast) {
                FPacketWaitMs = static_cast<std::int32_t>(
                    std::min(FRtt.TimeoutMs(attempts + 1), Timing.PacketGiveUpMs() - waitedMs));
            }
            const bool acknowledged = SendHexLines(firstLine, lineIndex, attempts > 0);
            if (attempts == 0) firstSentAt = FSentAt;
            if (acknowledged) break;
            ++attempts;
            // An attempt that never went out counts as a whole paced wait; in
            // --fast one that timed out counts as its own timeout, so that the
            // give-up time is the paced one to the millisecond however late the
            // thread woke.
            const bool sent = lineIndex > firstLine && !FSendFailed;
            if (FOptions.Fast)
                waitedMs += sent ? static_cast<std::uint32_t>(FPacketWaitMs) : Timing.PacketWaitMs();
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
        AfterPacket(attempts, firstSentAt, earlierSentAt);
        if (lineIndex >= lineCount) {
            // The whole file is written: the progress shows it.
            FLastReason.clear();
            DoPress(lineIndex, "");
            return true;
        }
    }
}

bool TMyUDP::WithinRoundTrip(TClock::time_point at) const noexcept {
    // Later by less than a wake-up's jitter is no sign of anything either.
    return FRtt.HasEstimate() &&
           std::chrono::duration<double, std::milli>(at - FSentAt).count() <= FRtt.AnswerWindowMs() + WakeJitterMs;
}

bool TMyUDP::TakenForOwedAnswer(TClock::time_point at) noexcept {
    if (LastCmd != CmdProgram || FOwed == 0) return false;
    if (at >= FOwedUntil) {
        FOwed = 0;  // too late to come now
        return false;
    }
    if (!FRtt.HasEstimate() || WithinRoundTrip(at)) return false;
    --FOwed;
    return true;
}

void TMyUDP::AfterPacket(int resends, TClock::time_point firstSentAt, TClock::time_point earlierSentAt) {
    using TMs = std::chrono::duration<double, std::milli>;
    if (resends == 0) {
        FRtt.Sample(TMs(FAnsweredAt - FSentAt).count());
        return;
    }
    if (FOptions.Fast) AwaitOwedAnswers(resends, firstSentAt);
    FRtt.KeepBackoff(resends);
    const auto sendings = static_cast<std::uint32_t>(resends) + 1;
    if (FAnswers >= sendings) return;
    FOwed += sendings - FAnswers;
    // An answer within the round trips seen after the last sending is taken
    // for its own: the earlier sendings' answers are owed. Else the last
    // sending's may be.
    const bool ownAnswer = WithinRoundTrip(FAnsweredAt);
    const TClock::time_point owedSentAt = ownAnswer ? earlierSentAt : FSentAt;
    FOwedUntil = std::max(FOwedUntil, owedSentAt + std::chrono::milliseconds(Timing.OwedAnswerMs()));
}

void TMyUDP::AwaitOwedAnswers(int resends, TClock::time_point firstSentAt) {
    using std::chrono::milliseconds;
    const double sinceLastMs = std::chrono::duration<double, std::milli>(FAnsweredAt - FSentAt).count();
    // As long after the last sending as the round trips seen so far: its own
    // answer, the earlier sendings lost on the way.
    // (Sooner by less than a wake-up's jitter is no sign of anything.)
    const double soonest = std::max(FRtt.MinMs() / 2, FRtt.SmoothedMs() - 2 * FRtt.VariationMs()) - WakeJitterMs;
    if (sinceLastMs >= soonest && WithinRoundTrip(FAnsweredAt)) return;
    // Else it may be a late answer to an earlier sending. Had it answered the
    // first, the last sending's own would come as long after that: wait so
    // long and one timeout more (at most one paced wait) for the answers
    // still owed, and drop them.
    const TClock::time_point until =
        FSentAt + std::min<TClock::duration>(FAnsweredAt - firstSentAt + milliseconds(FRtt.TimeoutMs(1)),
                                             milliseconds(Timing.PacketWaitMs()));
    const auto sendings = static_cast<std::uint32_t>(resends) + 1;
    // These are this packet's own answers: what earlier packets are owed
    // must not turn them away.
    struct TKeepOwed {
        std::uint32_t& owed;
        std::uint32_t saved;
        ~TKeepOwed() { owed = saved; }
    } keep{FOwed, std::exchange(FOwed, 0)};
    while (FAnswers < sendings) {
        const auto left = std::chrono::ceil<milliseconds>(until - TClock::now()).count();
        if (left <= 0) break;
        LastCmd = CmdProgram;
        RXLen = 0;
        if (!WaitAck(static_cast<std::int32_t>(left))) break;
    }
}

}  // namespace bootload
