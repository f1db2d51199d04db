// The program's messages on standard error, "bootload: TEXT", one line each.
// The one place they are written: text from outside in them (file names,
// addresses, option values, verbs typed) shows its control characters as
// visible escapes (update/Shown.h), so that none drives the terminal or
// starts a line of its own; the CR LF inside the system's socket errors
// becomes a blank.
#pragma once

#include <cstdio>
#include <string>

namespace bootload::cli {

// "bootload: TEXT\n", TEXT shown as above.
std::string SaidLine(const std::string& text);

// Writes SaidLine(text) to standard error (or to), at once.
void Say(const std::string& text, std::FILE* to = stderr);

}  // namespace bootload::cli
