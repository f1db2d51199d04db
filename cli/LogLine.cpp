/*
 * Turns events into time-stamped log lines and writes them to a stream. LogLines chooses the texts
 * of an event and puts the same head before each; LineSink prints them. A failed step's reason
 * takes one of two ways, decided by whether LineSink has a stream for reasons, so it is written
 * once and not in both places.
 */
#include "cli/LogLine.h"

#include "cli/Say.h"
#include "cli/Terminal.h"
#include "update/Shown.h"

namespace bootload::cli {

std::string TimeStamp(std::time_t t) {
    const std::tm tm = LocalTime(t);
    char buf[128];
    const bool midnight = tm.tm_hour == 0 && tm.tm_min == 0 && tm.tm_sec == 0;
    const std::size_t n = std::strftime(buf, sizeof buf, midnight ? "%x" : "%x %X", &tm);
    return std::string(buf, n);
}

namespace {

bool HasReason(const Event& e) { return e.Kind == Event::StepEnd && !e.Ok && !e.Reason.empty(); }

// Socket errors carry a CR LF inside; a log wants a plain line feed.
std::string PlainLineFeeds(std::string text) {
    // Each round removes one CR and searches again from the start, so "a\r\r\nb" becomes "a\r\nb"
    // and then "a\nb". A CR without a line feed after it stays.
    for (std::size_t p; (p = text.find("\r\n")) != std::string::npos;) text.erase(p, 1);
    return text;
}

}  // namespace

std::vector<std::string> LogLines(const Event& e, bool prefix, bool withReason, bool utf8) {
    std::vector<std::string> texts;
    if (e.Kind == Event::Line || e.Kind == Event::StepEnd || e.Kind == Event::Retry) texts.push_back(e.Text);
    if (withReason && HasReason(e)) texts.push_back(e.Reason);
    // An event without text ends here, before the time is formatted.
    if (texts.empty()) return texts;

    std::string stamp = TimeStamp(Clock::to_time_t(e.Time));
    if (utf8) stamp = LocaleTextToUtf8(stamp);
    const std::string head = (prefix ? update::Shown(e.Controller) + " " : "") + stamp + " ";
    std::vector<std::string> lines;
    lines.reserve(texts.size());
    for (const std::string& text : texts) lines.push_back(head + update::ShownLines(PlainLineFeeds(text)));
    return lines;
}

void LineSink::OnEvent(const Event& e) {
    const auto lines = LogLines(e, FPrefix, FReasons == nullptr, FUtf8);
    if (lines.empty()) return;
    for (const std::string& line : lines) std::fprintf(FOut, "%s\n", line.c_str());
    std::fflush(FOut);
    if (FReasons && HasReason(e)) {
        Say((FPrefix ? e.Controller + ": " : std::string()) + e.Reason, FReasons);
    }
}

}  // namespace bootload::cli
