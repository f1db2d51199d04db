/*
 * Writes time points as UTC text and brings an operator's time into the same form. ParseIsoTime
 * goes through the text once, left to right, with one index that Digits and Take move only when
 * they match, so an optional part that is absent leaves the place for the next test. Its result is
 * written by UtcIsoTime, so the two kinds of text compare directly.
 */
#include "update/HistoryTime.h"

#include <cstdio>

namespace bootload::update {

namespace {

using namespace std::chrono;

// Reads exactly n digits at text[at]; moves at past them.
std::optional<int> Digits(const std::string& text, std::size_t& at, std::size_t n) {
    if (at + n > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    at += n;
    return value;
}

bool Take(const std::string& text, std::size_t& at, char c) {
    if (at < text.size() && text[at] == c) {
        ++at;
        return true;
    }
    return false;
}

}  // namespace

std::string UtcIsoTime(system_clock::time_point t) {
    // Rounds down, not toward zero, so the time of day stays positive before 1970 too: 1 ms before
    // the epoch gives 1969-12-31T23:59:59.999Z.
    const auto ms = floor<milliseconds>(t);
    const auto day = floor<days>(ms);
    const year_month_day date{day};
    const hh_mm_ss clock{ms - day};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    return text;
}

std::optional<std::string> ParseIsoTime(const std::string& text) {
    std::size_t at = 0;
    const auto y = Digits(text, at, 4);
    if (!y || !Take(text, at, '-')) return std::nullopt;
    const auto mo = Digits(text, at, 2);
    if (!mo || !Take(text, at, '-')) return std::nullopt;
    const auto d = Digits(text, at, 2);
    if (!d) return std::nullopt;
    const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
    // Digits lets through a month 13 or a 30 February; they are refused here, before sys_days
    // would turn them into some other day.
    if (!date.ok()) return std::nullopt;
    milliseconds into{0};
    if (at < text.size()) {
        if (!Take(text, at, 'T') && !Take(text, at, ' ')) return std::nullopt;
        const auto h = Digits(text, at, 2);
        if (!h || !Take(text, at, ':')) return std::nullopt;
        const auto mi = Digits(text, at, 2);
        if (!mi || *h > 23 || *mi > 59) return std::nullopt;
        int s = 0;
        int ms = 0;
        if (Take(text, at, ':')) {
            const auto sec = Digits(text, at, 2);
            if (!sec || *sec > 59) return std::nullopt;
            s = *sec;
            if (Take(text, at, '.')) {
                // Milliseconds from the first three digits; any further digits are read and dropped.
                std::size_t digits = 0;
                for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits)
                    if (digits < 3) ms = ms * 10 + (text[at] - '0');
                if (digits == 0) return std::nullopt;
                // Scales a short fraction to milliseconds: ".5" leaves ms at 5 after one digit,
                // then 50, then 500.
                for (; digits < 3; ++digits) ms *= 10;
            }
        }
        into = hours{*h} + minutes{*mi} + seconds{s} + milliseconds{ms};
        // A text that ends here without "Z" counts as UTC; anything else left must be an offset.
        if (!Take(text, at, 'Z') && at < text.size()) {
            const int sign = text[at] == '+' ? -1 : text[at] == '-' ? 1 : 0;  // to UTC: subtract the offset
            if (sign == 0) return std::nullopt;
            ++at;
            const auto oh = Digits(text, at, 2);
            // The result is ignored because the colon is optional: "+0200" reads like "+02:00".
            Take(text, at, ':');
            const auto om = Digits(text, at, 2);
            if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
            // The sum may fall below zero or pass 24 hours, and adding it to the date carries the
            // day: 2026-01-01T00:30+01:00 becomes 2025-12-31T23:30:00.000Z.
            into += sign * (hours{*oh} + minutes{*om});
        }
        if (at != text.size()) return std::nullopt;
    }
    return UtcIsoTime(sys_days{date} + into);
}

}  // namespace bootload::update
