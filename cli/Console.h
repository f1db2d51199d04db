// The few calls of the operating system that the command line makes itself:
// whether standard error is a terminal, the local time, and the text of the
// C library's locale turned into UTF-8. Kept together so that another system
// replaces this one file.
#pragma once

#include <ctime>
#include <string>

namespace bootload::cli {

bool StderrIsTerminal();

// Local calendar time of t, and the offset from UTC in seconds.
std::tm LocalTime(std::time_t t, long* utcOffsetSeconds = nullptr);

// Text produced under the LC_TIME locale (a time stamp) as UTF-8; unchanged
// when the locale already writes UTF-8 or the conversion fails.
std::string LocaleTextToUtf8(const std::string& text);

}  // namespace bootload::cli
