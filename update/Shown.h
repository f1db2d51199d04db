// Text from files and arguments as messages show it: a control character
// (an ESC that would drive the terminal, a line feed that would start a
// forged log line; C1 controls such as U+009B, a terminal's one-character
// ESC [, too) is written as \xHH, byte by byte; everything else, Chinese and
// other printable UTF-8 included, stays as it is.
#pragma once

#include <string>
#include <string_view>

namespace bootload::update {

std::string Shown(std::string_view text);

// True when text holds a character that Shown escapes.
bool HasControlCharacter(std::string_view text);

// The same, a line feed kept: for texts that are several lines by design.
std::string ShownLines(std::string_view text);

}  // namespace bootload::update
