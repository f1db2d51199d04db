/*
 * Makes text fit to show by writing each byte of a control character as \x and two hexadecimal
 * digits, leaving other bytes as they are. The escaping and the yes-or-no test share ControlAt, so
 * they agree on what a control character is.
 */
#include "update/Shown.h"

#include <cstdio>

namespace bootload::update {

namespace {

bool IsControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// The length of the control character at text[at] (1, or 2 for a C1 control
// in UTF-8: 0xC2 0x80..0x9F); 0 when there is none.
std::size_t ControlAt(std::string_view text, std::size_t at) {
    // A plain char may be signed, which would make 0xC2 negative and spoil the comparisons.
    const auto byte = static_cast<unsigned char>(text[at]);
    if (IsControl(byte)) return 1;
    // A 0xC2 that ends the text is not a control, and nothing is read past it.
    if (byte == 0xC2 && at + 1 < text.size()) {
        const auto next = static_cast<unsigned char>(text[at + 1]);
        if (next >= 0x80 && next <= 0x9F) return 2;
    }
    return 0;
}

std::string Escaped(std::string_view text, bool keepLineFeeds) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t control = ControlAt(text, at);
        // Only the line feed can be spared; a carriage return or tab is escaped either way.
        if (control == 0 || (keepLineFeeds && text[at] == '\n')) {
            out += text[at++];
            continue;
        }
        // A two-byte control gives two escapes: C2 85 becomes \xC2\x85.
        for (const std::size_t end = at + control; at < end; ++at) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(text[at])));
            out += hex;
        }
    }
    return out;
}

}  // namespace

std::string Shown(std::string_view text) { return Escaped(text, false); }

std::string ShownLines(std::string_view text) { return Escaped(text, true); }

bool HasControlCharacter(std::string_view text) {
    for (std::size_t at = 0; at < text.size(); ++at)
        if (ControlAt(text, at) != 0) return true;
    return false;
}

}  // namespace bootload::update
