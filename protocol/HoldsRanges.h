// The verify requests that together show a controller's program flash to hold
// exactly what writing a file would leave there: after the erase every byte
// of the flash is 0xFF and the write lays the file's data lines into it.
//
// One CRC-16 of the file's range matches a different content once in 65,536;
// so the range is asked about whole and again as two halves (each half its
// own CRC, which a content matching the whole by chance matches only once in
// a further 2^32), and the flash outside the range is asked about as erased,
// so that bytes of an older, longer firmware left beyond the file's range
// count as a difference.
#pragma once

#include <string>
#include <vector>

#include "firmware/UAPHexEdit.h"
#include "protocol/Wire.h"

namespace bootload {

struct HoldsRange {
    TVerifyRequest Request;  // start, size and the CRC-16 the flash must give
    std::string What;        // for messages: "the file's range 0x9D000000-0x9D0047FF"
    bool Erased = false;     // outside the file's range: must read as 0xFF
};

// The requests for a file: its range, the range's two halves, and the erased
// flash below and above the range (those that are not empty). Empty when the
// file has no data line inside the flash image or one outside it (such a file
// is never written).
std::vector<HoldsRange> HoldsRanges(const THEXEditer& hex);

}  // namespace bootload
