// The write: every line of the HEX file, byte for byte and in file order, in
// program packets of up to 17 lines, each acknowledged before the next.
#include <algorithm>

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

bool TMyUDP::Cmd_Program() {
    FLastReason.clear();
    std::int32_t lineIndex = 0;
    const std::int32_t lineCount = Lines().Count();
    for (;;) {
        if (!FOptions.Fast) FPlatform.Sleep(Timing.PacketPauseMs);
        DoPress(lineIndex, "");
        const std::int32_t firstLine = lineIndex;
        int attempts = 0;
        std::uint32_t waitedMs = 0;
        while (!SendHexLines(firstLine, lineIndex, attempts > 0)) {
            ++attempts;
            waitedMs += FWaitedMs;
            DoMessage(false, "Try Again! " + std::to_string(attempts));
            if (attempts >= Timing.PacketAttempts) {
                // A packet that went out but was never acknowledged: say which
                // lines and how long; other failures have said why already.
                if (lineIndex > firstLine && !FSendFailed)
                    FLastReason = NoAnswerText(
                        Timing.PacketAttempts, waitedMs,
                        "the packet of lines " + std::to_string(firstLine + 1) + "-" + std::to_string(lineIndex));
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

}  // namespace bootload
