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
    const TAttemptWaits attemptWaits{FAttemptWaitMs};
    for (;;) {
        if (StopRequested()) return false;
        if (!FOptions.Fast) FPlatform.Sleep(Timing.PacketPauseMs);
        DoPress(lineIndex, "");
        const std::int32_t firstLine = lineIndex;
        int attempts = 0;
        int timedOut = 0;  // attempts that ran out of time (not cut short for more answers)
        std::uint32_t sendings = 0;
        std::uint32_t waitedMs = 0;
        BeginTally();
        const std::uint32_t owed = FOptions.Fast ? OwedNow() : 0;
        FNeeded = owed + 1;
        TClock::time_point firstSentAt;
        for (;;) {
            if (FOptions.Fast) {
                FAttemptWaitMs = static_cast<std::int32_t>(
                    std::min(FPacketRtt.TimeoutMs(timedOut + 1), Timing.PacketGiveUpMs() - waitedMs));
            }
            const bool acknowledged = SendHexLines(firstLine, lineIndex, attempts > 0);
            const bool sent = lineIndex > firstLine && FWaited;
            if (sent && ++sendings == 1) firstSentAt = FSentAt;
            if (acknowledged) break;
            ++attempts;
            // An attempt that never went out counts as a whole paced wait; in
            // --fast one that timed out counts as its own timeout, so that the
            // give-up time is the paced one to the millisecond however late the
            // thread woke. A paced attempt, and one cut short for more answers,
            // count what they waited.
            const bool timeOfItsOwn = FOptions.Fast && !(sent && FEndedForMore);
            if (!timeOfItsOwn)
                waitedMs += FWaitedMs;
            else
                waitedMs += sent ? static_cast<std::uint32_t>(FAttemptWaitMs) : Timing.PacketWaitMs();
            if (!FEndedForMore) ++timedOut;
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
        if (FOptions.Fast) AfterAnswered(FPacketRtt, sendings, firstSentAt, owed, timedOut);
        if (lineIndex >= lineCount) {
            // The whole file is written: the progress shows it.
            FLastReason.clear();
            DoPress(lineIndex, "");
            return true;
        }
    }
}

void TMyUDP::AfterAnswered(TRttEstimator& rtt, std::uint32_t sendings, TClock::time_point firstSentAt,
                           std::uint32_t owed, int timedOut) {
    using TMs = std::chrono::duration<double, std::milli>;
    // The answers counted beyond the packet's own were those owed.
    const std::optional<TClock::time_point> owedUntil = SettleOwed(owed);
    if (sendings <= 1 && FAnswers <= owed + 1) {
        if (owed == 0) rtt.Sample(TMs(FAnsweredAt - FSentAt).count());
        return;
    }
    // The answer taken answers one of the sendings: it came at least so long
    // after the last one. Until the answers to the other sendings have come,
    // or the slowest round trips seen have passed since the last sending, one
    // of them could be taken for the next request's answer: wait for them. A
    // sending that was lost owes nothing, and costs only this wait.
    const auto code = static_cast<TCommand>(CommandOf(RXBuff));
    rtt.AtLeast(TMs(FAnsweredAt - FSentAt).count());
    const auto trailing = std::chrono::duration_cast<TClock::duration>(
        TMs(std::min(Timing.TrailingRoundTrips * rtt.SlowestRecentMs() + Timing.FastFloorMs,
                     static_cast<double>(Timing.CommandWaitMs(code)))));
    const TClock::time_point until = FSentAt + trailing;
    while (FAnswers < owed + sendings) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - TClock::now()).count();
        if (left <= 0) break;
        LastCmd = code;  // answers are counted, the one taken stays
        FAPUDP->Receive(static_cast<std::uint32_t>(left));
        FPlatform.ProcessMessages();
    }
    LastCmd = 0;
    if (timedOut > 0) rtt.KeepBackoff(timedOut);
    const std::uint32_t own = FAnswers - owed;
    if (own >= sendings) {
        // Every sending was answered, in order: the first answer's round trip
        // is the first sending's, the last answer's the last sending's.
        if (owed == 0) {
            rtt.Sample(TMs(FAnsweredAt - firstSentAt).count());
            rtt.Sample(TMs(FLastAnswerAt - FSentAt).count());
        }
        return;
    }
    // A program answer to a sending that ran out of time may still come long
    // after, and would be counted for a later packet's: it is owed, for as
    // long as it may come and never longer than what was owed before it. A
    // packet sent again only because an answer came short of those needed
    // owes nothing more once its trailing wait is over: answers come in the
    // order of their requests, so once one of the packet's own has come no
    // earlier one can, and its own later sendings' answers come within a
    // round trip.
    if (code != CmdProgram || timedOut == 0) return;
    TClock::time_point end = FSentAt + std::chrono::milliseconds(Timing.OwedAnswerMs());
    if (owedUntil) end = std::min(end, *owedUntil);
    FOwed.push_back({end, sendings - own});
}

std::uint32_t TMyUDP::OwedNow() {
    const TClock::time_point now = TClock::now();
    std::erase_if(FOwed, [now](const TOwed& o) { return o.Until <= now; });
    std::uint32_t owed = 0;
    for (const TOwed& o : FOwed) owed += o.Count;
    return owed;
}

std::optional<TMyUDP::TClock::time_point> TMyUDP::SettleOwed(std::uint32_t n) {
    std::optional<TClock::time_point> soonest;
    while (n > 0 && !FOwed.empty()) {
        const auto first = std::min_element(FOwed.begin(), FOwed.end(),
                                            [](const TOwed& a, const TOwed& b) { return a.Until < b.Until; });
        soonest = soonest ? std::min(*soonest, first->Until) : first->Until;
        const std::uint32_t settled = std::min(n, first->Count);
        first->Count -= settled;
        n -= settled;
        if (first->Count == 0) FOwed.erase(first);
    }
    return soonest;
}

}  // namespace bootload
