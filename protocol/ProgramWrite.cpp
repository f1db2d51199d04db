// The write: every line of the HEX file, byte for byte and in file order, in
// program packets of up to 17 lines, each acknowledged before the next.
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
    if (FirstLine >= hex.Count()) return false;
    LineIndex = FirstLine;
    TXBuff[0] = CmdProgram;
    LastCmd = CmdProgram;
    TXBuff[1] = LineIndex > 0 ? 1 : 0;

    const RHexLine& first = hex[LineIndex];
    if (first.LenHex == 0) return false;
    std::int32_t len = ProgramHeaderBytes;
    std::copy_n(first.Data.begin(), first.LenHex, TXBuff.begin() + len);
    len += first.LenHex;
    ++LineIndex;

    for (int k = 1; k < MaxLinesPerPacket; ++k) {
        if (LineIndex >= hex.Count()) break;
        const RHexLine& line = hex[LineIndex];
        if (len + line.LenHex >= PayloadLimit) break;
        std::copy_n(line.Data.begin(), line.LenHex, TXBuff.begin() + len);
        len += line.LenHex;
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
