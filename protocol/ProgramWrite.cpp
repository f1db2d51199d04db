// The write: every line of the HEX file, byte for byte and in file order, in
// program packets of up to 17 lines, each acknowledged before the next.
#include <algorithm>
#include <exception>

#include "protocol/UMyUDP.h"

namespace bootload {

namespace {
constexpr int MaxLinesPerPacket = 17;
constexpr int PayloadLimit = 500;  // a further line must keep the payload below this

// "the packet of lines 18-34": lines counted from 1, last one included.
std::string PacketText(std::int32_t firstLine, std::int32_t endLine) {
    return "the packet of lines " + std::to_string(firstLine + 1) + "-" + std::to_string(endLine);
}
}  // namespace

std::int32_t TMyUDP::PackHexLines(std::int32_t FirstLine, std::int32_t& LineIndex) {
    const THEXEditer& hex = Lines();
    const std::int32_t count = hex.Count();
    if (FirstLine >= count) {
        FLastReason = count == 0 ? "the file has no lines to write" : "no line left to write";
        return 0;
    }
    LineIndex = FirstLine;
    // The header; the lines' records follow it straight from the file.
    std::int32_t len = PutRequest(
        ProgramPacket{.Flag = LineIndex > 0 ? ProgramPacket::NextFlag : ProgramPacket::FirstFlag, .Records = {}});

    LineCursor line = hex.LinesFrom(LineIndex);
    const LineBytes first = *line;
    if (first.LenHex == 0) {
        FLastReason = "line " + std::to_string(LineIndex + 1) + " holds no bytes to write";
        return 0;
    }
    std::copy_n(first.Data, first.LenHex, TXBuff.begin() + len);
    len += first.LenHex;
    ++LineIndex;

    for (int k = 1; k < MaxLinesPerPacket; ++k) {
        if (LineIndex >= count) break;
        const LineBytes next = *++line;
        if (len + next.LenHex >= PayloadLimit) break;
        std::copy_n(next.Data, next.LenHex, TXBuff.begin() + len);
        len += next.LenHex;
        ++LineIndex;
    }
    return len;
}

bool TMyUDP::SendHexLines(std::int32_t FirstLine, std::int32_t& LineIndex, bool resend) {
    TimeDelay = Timing.ExtraWaitMs(CmdProgram);
    const std::int32_t len = PackHexLines(FirstLine, LineIndex);
    if (len == 0) return false;
    LastCmd = CmdProgram;
    return SendCmd(len, resend);
}

// Every attempt waits the timing table's time, the first answer within it
// acknowledges the packet, and the packet fails after the table's number of
// attempts. --fast writes with its own pacing (FastProgram), unless told to
// write as paced.
bool TMyUDP::Cmd_Program() {
    if (!WritesPaced()) return FastProgram();
    FLastReason.clear();
    std::int32_t lineIndex = 0;
    const std::int32_t lineCount = Lines().Count();
    for (;;) {
        if (StopRequested()) return false;
        FPlatform.Sleep(Timing.PacketPauseMs);
        DoPress(lineIndex, "");
        const std::int32_t firstLine = lineIndex;
        int attempts = 0;
        std::uint32_t waitedMs = 0;
        BeginTally();
        for (;;) {
            const bool acknowledged = SendHexLines(firstLine, lineIndex, attempts > 0);
            const bool sent = lineIndex > firstLine && FWaited;
            if (acknowledged) break;
            ++attempts;
            waitedMs += FWaited ? FWaitedMs : Timing.PacketWaitMs();
            if (StopRequested()) return false;  // no attempt after the stop
            DoMessage(false, "Try Again! " + std::to_string(attempts));
            if (attempts >= Timing.PacketAttempts) {
                // A packet that went out but was never acknowledged: say which
                // lines and how long; other failures have said why already.
                if (sent) FLastReason = NoAnswerText(attempts, waitedMs, PacketText(firstLine, lineIndex));
                return false;
            }
            if (lineIndex > firstLine) ++FPacketsResent;
        }
        if (lineIndex >= lineCount) {
            // The whole file is written: the progress shows it.
            FLastReason.clear();
            DoPress(lineIndex, "");
            return true;
        }
    }
}

bool TMyUDP::FastProgram() {
    FLastReason.clear();
    const THEXEditer& hex = Lines();
    const std::int32_t lineCount = hex.Count();
    in_addr to{};
    try {
        to = ResolveIPv4(IP);
    } catch (const std::exception& e) {
        FLastReason = e.what();
        DoMessage(false, FLastReason);
        return false;
    }
    if (!FFastWrite) FFastWrite = std::make_unique<FastWrite>(FAPUDP->Socket(), FOptions.LocalAddress);
    // The lines no verify reads, in file order: a packet that holds one is
    // sent with more care (protocol/FastWrite.h).
    const std::vector<std::int32_t>& unverified = BuildFlashImage().UnverifiedLines;
    std::int32_t lineIndex = 0;
    for (;;) {
        if (StopRequested()) return false;
        DoPress(lineIndex, "");
        const std::int32_t firstLine = lineIndex;
        const std::int32_t len = PackHexLines(firstLine, lineIndex);
        if (len == 0) {
            // Nothing to send: the attempts fail as the paced write's do.
            const std::string why = FLastReason;
            for (int attempt = 1; attempt <= Timing.PacketAttempts; ++attempt)
                DoMessage(false, "Try Again! " + std::to_string(attempt));
            FLastReason = why;
            return false;
        }
        const auto from = std::lower_bound(unverified.begin(), unverified.end(), firstLine);
        const bool blind = from != unverified.end() && *from < lineIndex;
        const FastWrite::Sent sent = FFastWrite->Send(
            Encode(len), blind, to, static_cast<std::uint16_t>(Port),
            [this](int n) { DoMessage(false, "Try Again! " + std::to_string(n)); }, FOptions.Stop);
        FPacketsResent += static_cast<std::uint32_t>(std::max(sent.Sendings - 1, 0));
        switch (sent.Result) {
            case FastWrite::Outcome::Acknowledged:
                break;
            case FastWrite::Outcome::Stopped:
                FLastReason = InterruptedReason;
                return false;
            case FastWrite::Outcome::SendFailed:
                FLastReason = sent.Error;
                DoMessage(false, sent.Error);
                return false;
            case FastWrite::Outcome::GaveUp:
                FLateAnswers = 0;
                FNotAnswers = sent.NotAnswers;
                FLastReason = NoAnswerText(sent.Sendings, sent.WaitedMs, PacketText(firstLine, lineIndex));
                return false;
        }
        if (lineIndex >= lineCount) {
            DoPress(lineIndex, "");
            return true;
        }
    }
}

}  // namespace bootload
