/*
 * Holds a value for each fault and turns rows and values into text for the help and the log. The
 * functions walk FaultTable or take one of its rows, so a new row of a known kind needs no code
 * here, while a new ValueKind needs a case in both IsSet and Shown. Describe joins them: IsSet
 * picks the rows, Shown and HelpText write the line.
 */
#include "sim/FaultTable.h"

#include <charconv>
#include <sstream>

namespace bootload::sim {

namespace {

// A chance as given: the shortest text that reads back as the same number.
std::string ChanceText(double chance) {
    // The shortest text of a double takes at most 24 characters, so 32 hold it and the error code
    // need not be read.
    std::array<char, 32> text{};
    const auto end = std::to_chars(text.data(), text.data() + text.size(), chance).ptr;
    return {text.data(), end};
}

template <typename List, typename Show>
std::string Joined(const List& list, std::string_view separator, Show show) {
    std::string text;
    for (const auto& item : list) {
        if (!text.empty()) text += separator;
        text += show(item);
    }
    return text;
}

}  // namespace

FaultSettings::FaultSettings() {
    for (const FaultRow& row : FaultTable) values_[Index(row.Id)].Number = row.Default;
}

void FaultSettings::Reset(Aim aim) {
    for (const FaultRow& row : FaultTable)
        if (row.AimedBy == aim) {
            // The whole value is replaced first, so that lists filled by repeated options are
            // emptied too.
            values_[Index(row.Id)] = FaultValue{};
            values_[Index(row.Id)].Number = row.Default;
        }
}

bool FaultSettings::IsSet(const FaultRow& row) const {
    const FaultValue& v = values_[Index(row.Id)];
    switch (row.Kind) {
        case ValueKind::Chance:
            return v.Chance > 0;
        case ValueKind::Ms:
        case ValueKind::Count:
            // Compares values, not whether the option was given: --delay-ms 300 equals its default
            // and counts as not set.
            return v.Number != row.Default;
        case ValueKind::Numbers:
            return !v.Numbers.empty();
        case ValueKind::Pairs:
        case ValueKind::Addresses:
            // Pairs are judged by their text as given, so a pair stored only in its parsed form
            // would not be listed.
            return !v.Texts.empty();
        case ValueKind::Choice:
            return !v.Choice.empty();
    }
    return false;
}

std::string FaultSettings::Shown(const FaultRow& row) const {
    const FaultValue& v = values_[Index(row.Id)];
    const std::string option(row.Option);
    const auto each = [&](const auto& list, auto show) {
        // Repeats the option before each value, as in "--lose-program 3 --lose-program 7".
        return Joined(list, " ", [&](const auto& item) { return option + " " + show(item); });
    };
    switch (row.Kind) {
        case ValueKind::Chance:
            return option + " " + ChanceText(v.Chance);
        case ValueKind::Ms:
        case ValueKind::Count:
            return option + " " + std::to_string(v.Number);
        case ValueKind::Numbers:
            return each(v.Numbers, [](int n) { return std::to_string(n); });
        case ValueKind::Pairs:
        case ValueKind::Addresses:
            return each(v.Texts, [](const std::string& t) { return t; });
        case ValueKind::Choice:
            return option + " " + v.Choice;
    }
    return std::string(row.Option);
}

std::string HelpText(const FaultRow& row) {
    return row.Kind == ValueKind::Chance ? "chance that " + std::string(row.Does) : std::string(row.Does);
}

std::vector<std::string> ChoicesOf(const FaultRow& row) {
    std::vector<std::string> values;
    std::istringstream in{std::string(row.Choices)};
    for (std::string value; in >> value;) values.push_back(value);
    return values;
}

std::string OptionsAimedBy(Aim aim) {
    std::vector<std::string_view> options;
    for (const FaultRow& row : FaultTable)
        if (row.AimedBy == aim) options.push_back(row.Option);
    // A single option, as for Aim::DieAt, is returned without " and "; an empty list must not
    // reach back() below.
    if (options.size() < 2) return options.empty() ? std::string() : std::string(options.front());
    const std::string_view last = options.back();
    options.pop_back();
    return Joined(options, ", ", [](std::string_view o) { return std::string(o); }) + " and " + std::string(last);
}

std::vector<std::string> Describe(const FaultSettings& settings) {
    std::vector<std::string> lines;
    for (const FaultRow& row : FaultTable)
        if (settings.IsSet(row)) lines.push_back(settings.Shown(row) + ": " + HelpText(row));
    return lines;
}

}  // namespace bootload::sim
