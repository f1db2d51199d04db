// What the command line needs of the console and the clock, where POSIX and
// Windows differ: whether a stream is a terminal, the local time, and time
// stamps in UTF-8; and the status line redrawn in place on a terminal.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>

namespace bootload::cli {

// True when stream is a terminal (a console window on Windows).
bool IsTerminal(std::FILE* stream);

// A status line on standard error (a terminal), drawn over the one before it
// in place, and cleared away again.
void DrawStatusLine(const std::string& text);
void ClearStatusLine();

// The broken-down local time of t (thread-safe).
std::tm LocalTime(std::time_t t);

// Text produced under the LC_TIME locale (a time stamp) as UTF-8; unchanged
// when the locale already writes UTF-8 or the conversion fails.
std::string LocaleTextToUtf8(const std::string& text);

}  // namespace bootload::cli
