// Time-stamped log lines on standard output, in the same form as the
// window's log: local date, a blank, local time (the time is left out within
// the second 00:00:00), a blank, the text.
#pragma once

#include <ctime>
#include <string>

namespace bootload::cli {

// The time stamp for the moment t, under the user's regional settings
// (the LC_TIME locale: its date and its time format).
std::string TimeStamp(std::time_t t);

class TLog {
public:
    void Add(const std::string& value);
    void Add(bool Re, const std::string& Act);
    // Called before each line is written, so a progress line can make room.
    void SetBeforeLine(void (*fn)(void*), void* arg) {
        FBefore = fn;
        FBeforeArg = arg;
    }

private:
    void (*FBefore)(void*) = nullptr;
    void* FBeforeArg = nullptr;
};

}  // namespace bootload::cli
