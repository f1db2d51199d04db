#include "update/Shown.h"

#include <cstdio>

namespace bootload::update {

namespace {

std::string Escaped(std::string_view text, bool keepLineFeeds) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && !(keepLineFeeds && c == '\n')) || byte == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(byte));
            out += hex;
        } else
            out += c;
    }
    return out;
}

}  // namespace

std::string Shown(std::string_view text) { return Escaped(text, false); }

std::string ShownLines(std::string_view text) { return Escaped(text, true); }

}  // namespace bootload::update
