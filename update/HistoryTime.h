// The history's times: UTC in ISO 8601 with milliseconds
// ("2026-12-16T09:41:07.118Z"), which sort as text in time order, and the
// operator's "since" (a date or a full ISO 8601 time) in the same form.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace bootload::update {

std::string UtcIsoTime(std::chrono::system_clock::time_point t);

// "YYYY-MM-DD" (midnight UTC) or "YYYY-MM-DDTHH:MM[:SS[.fff]]" with "Z" or an
// offset "+HH:MM" (none: UTC; a blank may stand for the "T"), as UtcIsoTime
// writes it; nothing when the text is no such time or no real date.
std::optional<std::string> ParseIsoTime(const std::string& text);

}  // namespace bootload::update
