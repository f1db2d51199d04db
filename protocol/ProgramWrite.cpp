// The write: every line of the HEX file, byte for byte and in file order, in
// program packets of up to 17 lines, each acknowledged before the next.
#include <algorithm>

#include "protocol/UMyUDP.h"

namespace bootload {

namespace {
constexpr int MaxLinesPerPacket = 17;
constexpr int PayloadLimit = 500;  // a further line must keep the payload below this
constexpr int Attempts = 3;
}  // namespace

bool TMyUDP::SendHexLines(std::int32_t FirstLine, std::int32_t& LineIndex) {
    TimeDelay = 500;
    const THEXEditer& hex = Lines();
    const std::int32_t count = hex.Count();
    if (FirstLine >= count) return false;
    LineIndex = FirstLine;
    TXBuff[0] = CmdProgram;
    LastCmd = CmdProgram;
    TXBuff[1] = LineIndex > 0 ? 1 : 0;

    TLineCursor line = hex.LinesFrom(LineIndex);
    const TLineBytes first = *line;
    if (first.LenHex == 0) return false;
    std::int32_t len = ProgramHeaderBytes;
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
    return SendCmd(len);
}

bool TMyUDP::Cmd_Program() {
    std::int32_t lineIndex = 0;
    const std::int32_t lineCount = Lines().Count();
    for (;;) {
        if (!FOptions.Fast) FPlatform.Sleep(1);
        DoPress(lineIndex, "");
        const std::int32_t firstLine = lineIndex;
        int attempts = 0;
        while (!SendHexLines(firstLine, lineIndex)) {
            ++attempts;
            DoMessage(false, "Try Again! " + std::to_string(attempts));
            if (attempts >= Attempts) return false;
        }
        if (lineIndex >= lineCount) {
            // The whole file is written: the progress shows it.
            DoPress(lineIndex, "");
            return true;
        }
    }
}

}  // namespace bootload
