/*
 * Turns a message into one prefixed line with its control characters escaped and writes it out at
 * once.
 */
#include "cli/Say.h"

#include "update/Shown.h"

namespace bootload::cli {

std::string SaidLine(const std::string& text) {
    std::string plain;
    plain.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        // Only the pair becomes one blank: "a\r\nb" gives "a b", while a lone CR or LF goes on to
        // Shown.
        const bool lineBreak = text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n';
        plain += lineBreak ? ' ' : text[at];
        at += lineBreak ? 1 : 0;
    }
    return "bootload: " + update::Shown(plain) + "\n";
}

void Say(const std::string& text, std::FILE* to) {
    std::fputs(SaidLine(text).c_str(), to);
    std::fflush(to);
}

}  // namespace bootload::cli
