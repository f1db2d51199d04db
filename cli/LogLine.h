// Time-stamped log lines in the same form as the window's log: local date, a
// blank, local time (the time is left out within the second 00:00:00), a
// blank, the text. With more than one controller each line begins with the
// controller's address and a blank.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "cli/EventHub.h"

namespace bootload::cli {

// The time stamp for the moment t, under the user's regional settings
// (the LC_TIME locale: its date and its time format).
std::string TimeStamp(std::time_t t);

// The lines an event puts into the log: none, one, or a failed step's line
// followed by the reason of the failure (withReason). utf8: the time stamp
// converted from the locale's character set.
std::vector<std::string> LogLines(const Event& e, bool prefix, bool withReason, bool utf8);

// Writes the log lines of every event to a stream, each flushed at once.
// The reason of a failed step follows its line: in the stream itself, or,
// when reasons is given, there as "bootload: [ADDRESS: ]REASON", like the
// program's other explanations.
class LineSink : public update::EventSink {
public:
    LineSink(std::FILE* out, bool prefix, std::FILE* reasons, bool utf8 = false)
        : FOut(out), FReasons(reasons), FPrefix(prefix), FUtf8(utf8) {}
    void OnEvent(const Event& e) override;

private:
    std::FILE* FOut;
    std::FILE* FReasons;
    bool FPrefix;
    bool FUtf8;
};

}  // namespace bootload::cli
