#include "update/Shown.h"

#include <algorithm>
#include <cstdio>

namespace bootload::update {

namespace {

bool IsControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

std::string Escaped(std::string_view text, bool keepLineFeeds) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (IsControl(c) && !(keepLineFeeds && c == '\n')) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
            out += hex;
        } else
            out += c;
    }
    return out;
}

}  // namespace

std::string Shown(std::string_view text) { return Escaped(text, false); }

std::string ShownLines(std::string_view text) { return Escaped(text, true); }

bool HasControlCharacter(std::string_view text) { return std::any_of(text.begin(), text.end(), IsControl); }

}  // namespace bootload::update
