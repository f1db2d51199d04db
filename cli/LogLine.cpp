#include "cli/LogLine.h"

#include <cstdio>

#include "cli/Terminal.h"
#include "protocol/StepLog.h"

namespace bootload::cli {

std::string TimeStamp(std::time_t t) {
    const std::tm tm = LocalTime(t);
    char buf[128];
    const bool midnight = tm.tm_hour == 0 && tm.tm_min == 0 && tm.tm_sec == 0;
    const std::size_t n = std::strftime(buf, sizeof buf, midnight ? "%x" : "%x %X", &tm);
    return std::string(buf, n);
}

void TLog::Add(const std::string& value) {
    if (FBefore) FBefore(FBeforeArg);
    std::string text = value;
    // Socket errors carry a CR LF inside; a terminal wants a plain line feed.
    for (std::size_t p; (p = text.find("\r\n")) != std::string::npos;) text.erase(p, 1);
    std::printf("%s %s\n", TimeStamp(std::time(nullptr)).c_str(), text.c_str());
    std::fflush(stdout);
}

void TLog::Add(bool Re, const std::string& Act) { Add(steplog::WithResult(Re, Act)); }

}  // namespace bootload::cli
