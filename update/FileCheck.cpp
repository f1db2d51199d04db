/*
 * Loads a firmware file and decides whether it may be sent, leaving the first reason against it in
 * Refusal.
 */
#include "update/FileCheck.h"

#include <memory>

#include "firmware/HexRecord.h"

namespace bootload::update {

bool EndsWithEndRecord(const THEXEditer& hex) {
    // An empty file has no last record, and Count() - 1 would not name a line.
    if (hex.Count() == 0) return false;
    const LineBytes last = *hex.LinesFrom(hex.Count() - 1);
    return last.LenHex >= HexRecordHeaderBytes && last.Data[3] == RecEndOfFile;
}

FileCheck LoadAndCheck(THEXEditer& hex, const std::string& file, const FileCheckOptions& options) {
    FileCheck c;
    c.Load = LoadFirmware(hex, file, options.Digest);
    if (!c.Load.Step.Ok) {
        c.Refusal = c.Load.Step.Reason;
        return c;
    }
    // Built before the checks, so a refused file that did load still comes back with its image,
    // range and CRC.
    c.Image = std::make_shared<const VirtualFlashImage>(hex);
    c.Range = c.Image->Range();
    c.EndRecord = EndsWithEndRecord(hex);
    const std::string named = file + ": ";
    if (!hex.HexOK())
        c.Refusal = named + "no HEX records: nothing to write";
    else if (!c.Range.HasRange)
        c.Refusal = named + "no data line lies in the flash image " + FlashRangeText();
    else if (c.Range.FirstOutside)
        c.Refusal = named + "line " + std::to_string(c.Range.FirstOutside->Index + 1) + ": " + OutsideText(c.Range);
    else if (!c.EndRecord && !options.AllowNoEndRecord)
        c.Refusal = named + NoEndRecordText;
    // When AllowNoEndRecord lets a file through, EndRecord stays false, so the caller can still
    // tell.
    return c;
}

}  // namespace bootload::update
