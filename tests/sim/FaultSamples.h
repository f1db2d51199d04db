// Values for each row of the simulator's fault table, by the kind of its
// value, so that a test walks every fault, a new row included.
#pragma once

#include <string>
#include <vector>

#include "sim/FaultTable.h"

namespace bootload::testing {

// The row's option with a value that is not its default, as given on the
// command line; an address is second (default: the second controller of a
// fleet from 127.0.0.2).
inline std::vector<std::string> SampleArgs(const sim::FaultRow& row, const std::string& second = "127.0.0.3") {
    using sim::ValueKind;
    const std::string option(row.Option);
    switch (row.Kind) {
        case ValueKind::Chance:
            return {option, "0.25"};
        case ValueKind::Ms:
        case ValueKind::Count:
            return {option, std::to_string(row.Default + 7)};
        case ValueKind::Numbers:
            return {option, "3", option, "5"};
        case ValueKind::Pairs:
            return {option, "2:4"};
        case ValueKind::Addresses:
            return {option, second};
        case ValueKind::Choice:
            return {option, sim::ChoicesOf(row).back()};
    }
    return {};
}

// The arguments as one line, as the simulator shows them: "--drop 0.25".
inline std::string Given(const std::vector<std::string>& args) {
    std::string line;
    for (const auto& a : args) {
        if (!line.empty()) line += ' ';
        line += a;
    }
    return line;
}

// A value of the row's kind that the parser must refuse (with a fleet of two
// from 127.0.0.2).
inline std::string BadValue(const sim::FaultRow& row) {
    using sim::ValueKind;
    switch (row.Kind) {
        case ValueKind::Chance:
            return "1.5";
        case ValueKind::Ms:
        case ValueKind::Count:
            return "-1";
        case ValueKind::Numbers:
            return "0";
        case ValueKind::Pairs:
            return "4:2";
        case ValueKind::Addresses:
            return "127.0.0.9";
        case ValueKind::Choice:
            return "none-of-them";
    }
    return {};
}

}  // namespace bootload::testing
