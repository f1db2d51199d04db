// The load step: reading the firmware file into the reader, with the window's
// line and, when it fails, why in words that name the file and the line:
// "app.hex: line 7: not a valid HEX record (...)".
#pragma once

#include <cstdint>
#include <string>

#include "firmware/UAPHexEdit.h"
#include "update/Step.h"

namespace bootload::update {

struct LoadResult {
    bool Started = false;  // the file existed and had a .HEX name
    StepResult Step;       // the load step: Ok when the read reached the end of the file; Output.Lines
    std::string Why;       // when it failed: the reader's reason without the file, "line N: why"
    // When the read reached the end of the text: the file's bytes as this
    // read read them (the whole file), their SHA-256 in hexadecimal and
    // their count. The file is never opened again for them.
    std::string Sha256;
    std::int64_t Size = -1;
};

// Reads file into hex. The reader's exceptions (ConvertError, FileReadError)
// pass through: the window shows them in its error box.
LoadResult LoadStep(THEXEditer& hex, const std::string& file);

// The same, with those exceptions taken as the step's failure and their text
// as its reason.
LoadResult LoadFirmware(THEXEditer& hex, const std::string& file, bool digest = true);

// "line N: WHY", or "WHY" for a failure of the file as a whole.
std::string LoadFailureWhy(const HexFailureText& failure);
// "FILE: line N: WHY", or "FILE: WHY".
std::string LoadFailureText(const std::string& file, const HexFailureText& failure);

}  // namespace bootload::update
