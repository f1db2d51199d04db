// Loading the firmware file, with messages that name the file and the line.
#pragma once

#include <string>

#include "firmware/UAPHexEdit.h"

namespace bootload::cli {

struct TLoadResult {
    bool Read = false;     // the read reached the end of the file
    bool Started = false;  // the file existed and had a .HEX name
    std::int32_t Line = 0;
    std::string Error;  // what went wrong, for standard error
};

TLoadResult LoadHexFile(THEXEditer& hex, const std::string& file);

}  // namespace bootload::cli
