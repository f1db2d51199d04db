// The verify: lay the file's data lines into the flash image, send the range
// and its CRC-16, and succeed only when the controller answers with the same
// CRC and status 1.
#include "protocol/UMyUDP.h"

#include "protocol/CrcText.h"

namespace bootload {

const FlashRange& TMyUDP::BuildFlashImage() {
    VirtualFlash = SharedImage ? SharedImage : std::make_shared<const VirtualFlashImage>(Lines());
    return VirtualFlash->Range();
}

void TMyUDP::CalcHexCRC(std::uint16_t& crc2) const {
    // The image holds the file's crc2 from 0, what nearly every caller asks for.
    crc2 = crc2 == 0 && VirtualFlash ? VirtualFlash->Crc2() : bootload::CalcHexCRC(Lines(), crc2);
}

bool TMyUDP::Cmd_Verfy(std::uint16_t& cr, std::uint16_t& crc2) {
    BeginCommand(CmdVerify);
    const FlashRange& range = BuildFlashImage();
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
    // The range's low 32 bits go on the wire; the image lies wholly below 2^32.
    return Confirm({.Start = static_cast<std::uint32_t>(range.Start),
                    .Size = static_cast<std::uint32_t>(range.Size),
                    .Crc = range.CRC},
                   "the file's");
}

bool TMyUDP::ConfirmRange(const VerifyRequest& request, const char* whose, std::optional<VerifyAnswer>* answered) {
    BeginCommand(CmdVerify);
    return Confirm(request, whose, answered, true);
}

bool TMyUDP::Confirm(const VerifyRequest& request, const char* whose, std::optional<VerifyAnswer>* answered,
                     bool once) {
    if (answered != nullptr) answered->reset();
    const std::int32_t n = PutRequest(request);
    if (!(once ? SendCmd(n) : SendQuery(n))) return false;
    const auto answer = ReadAnswer<VerifyAnswer>("verify");
    if (!answer) return false;
    if (answered != nullptr) *answered = *answer;
    if (answer->Crc != request.Crc) {
        FLastReason = CrcDiffersText(answer->Crc, whose, request.Crc);
        return false;
    }
    if (answer->Status != 1) {
        FLastReason = "the controller did not confirm the range (status " + std::to_string(answer->Status) + ")";
        return false;
    }
    return true;
}

}  // namespace bootload
