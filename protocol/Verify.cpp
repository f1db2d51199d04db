// The verify: lay the file's data lines into the flash image, send the range
// and its CRC-16, and succeed only when the controller answers with the same
// CRC and status 1.
#include "protocol/UMyUDP.h"

#include <cstdio>

namespace bootload {

namespace {

void PutLE(std::uint8_t* at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// "0x1234".
std::string Hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFFu);
    return text;
}

}  // namespace

const TFlashRange& TMyUDP::BuildFlashImage() {
    VirtualFlash = SharedImage ? SharedImage : std::make_shared<const TVirtualFlash>(Lines());
    return VirtualFlash->Range();
}

void TMyUDP::CalcHexCRC(std::uint16_t& crc2) const {
    // The image holds the file's crc2 from 0, what nearly every caller asks for.
    crc2 = crc2 == 0 && VirtualFlash ? VirtualFlash->Crc2() : bootload::CalcHexCRC(Lines(), crc2);
}

bool TMyUDP::Cmd_Verfy(std::uint16_t& cr, std::uint16_t& crc2) {
    BeginCommand(CmdVerify, 3000);
    const TFlashRange& range = BuildFlashImage();
    CalcHexCRC(crc2);
    cr = range.CRC;

    // A file whose data the image cannot hold whole, or that has no data in
    // it at all, cannot be confirmed: refuse rather than ask about a part.
    if (!range.HasRange || range.FirstOutside) {
        LastCmd = 0;
        FLastReason = range.FirstOutside
                          ? "Line " + std::to_string(range.FirstOutside->Index + 1) + ": " + OutsideText(range) +
                                "; verify not sent"
                          : "No data line lies inside the flash image " + FlashRangeText() + "; verify not sent";
        DoMessage(false, FLastReason);
        return false;
    }
    PutLE(&TXBuff[1], range.Start, 4);
    PutLE(&TXBuff[5], range.Size, 4);
    PutLE(&TXBuff[9], range.CRC, 2);
    if (!SendCmd(static_cast<std::int32_t>(VerifyRequestBytes)) || !AnswerHas(VerifyAnswerBytes, "verify"))
        return false;
    const unsigned theirs = RXBuff[1] + 256u * RXBuff[2];
    if (theirs != range.CRC) {
        FLastReason = "controller's CRC " + Hex4(theirs) + " differs from the file's " + Hex4(range.CRC);
        return false;
    }
    if (RXBuff[3] != 1) {
        FLastReason = "the controller did not confirm the range (status " + std::to_string(RXBuff[3]) + ")";
        return false;
    }
    return true;
}

}  // namespace bootload
