// What the command line needs of the console and the clock, where POSIX and
// Windows differ: whether a stream is a terminal, the local time, and a
// console that shows UTF-8 text.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>

namespace bootload::cli {

// True when stream is a terminal (a console window on Windows).
bool IsTerminal(std::FILE* stream);

// The broken-down local time of t (thread-safe).
std::tm LocalTime(std::time_t t);

// Windows: the console shows the program's UTF-8 output (Chinese included) as
// such. Elsewhere nothing to do.
void UseUtf8Console();

// Text produced under the LC_TIME locale (a time stamp) as UTF-8; unchanged
// when the locale already writes UTF-8 or the conversion fails.
std::string LocaleTextToUtf8(const std::string& text);

}  // namespace bootload::cli
