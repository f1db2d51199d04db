// Byte-level helpers shared by the tests that play the controller or talk to
// it: byte strings and raw HEX records. Frames are made and read with the
// wire's own EncodeFrame and DecodeFrame (protocol/Wire.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "firmware/HexRecord.h"
#include "firmware/HexText.h"
#include "protocol/Wire.h"

namespace bootload::testing {

using Bytes = std::vector<std::uint8_t>;

// An Intel HEX record as raw bytes: count, address, type, data, checksum.
inline Bytes Record(std::uint8_t type, std::uint16_t address, const Bytes& data) {
    Bytes r(data.size() + HexRecordOverhead);
    r[0] = static_cast<std::uint8_t>(data.size());
    r[1] = static_cast<std::uint8_t>(address >> 8);
    r[2] = static_cast<std::uint8_t>(address & 0xFF);
    r[3] = type;
    std::copy(data.begin(), data.end(), r.begin() + 4);
    r.back() = HexLineChecksum(r.data(), r.size() - 1);
    return r;
}

}  // namespace bootload::testing
