/*
 * Formats CRCs for messages; the mismatch text builds both its values through CrcText, so they
 * look alike.
 */
#include "protocol/CrcText.h"

#include <cstdio>

namespace bootload {

std::string CrcText(std::uint16_t value) {
    // The longest text, "65535 (0xFFFF)", needs 15 bytes with its terminator.
    char text[24];
    std::snprintf(text, sizeof text, "%u (0x%04X)", static_cast<unsigned>(value), static_cast<unsigned>(value));
    return text;
}

std::string CrcDiffersText(std::uint16_t answered, const char* whose, std::uint16_t expected) {
    return "controller's CRC " + CrcText(answered) + " differs from " + whose + " " + CrcText(expected);
}

}  // namespace bootload
