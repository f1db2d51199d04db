// How messages show a CRC-16 and a controller's CRC that is not the one
// expected: decimal, as the verify's log line shows a CRC, and hexadecimal.
#pragma once

#include <cstdint>
#include <string>

namespace bootload {

// "4660 (0x1234)".
std::string CrcText(std::uint16_t value);

// "controller's CRC 4660 (0x1234) differs from the file's 22649 (0x5879)":
// whose names the expected CRC ("the file's", "erased flash's").
std::string CrcDiffersText(std::uint16_t answered, const char* whose, std::uint16_t expected);

}  // namespace bootload
