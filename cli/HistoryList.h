// bootload history [HOST...] [--since DATE] [--json]: what earlier runs did
// to each controller, from the history file, newest first, and each
// controller's last good firmware (the file of its newest update, write or
// verify that succeeded).
#pragma once

#include <string>
#include <vector>

#include "cli/Commands.h"
#include "update/History.h"

namespace bootload::cli {

struct HistoryArguments {
    std::vector<std::string> Hosts;  // only these controllers; none: all
    std::string Since;               // --since as given; empty: all
    std::string File;                // the history file (--history or the default place)
};

// The rows as a table, and the last good firmware per controller as another.
std::string HistoryTables(const std::vector<update::HistoryRow>& rows, const std::vector<update::HistoryRow>& good);

// Exit 0 (also when there is no history yet: it says so), 1 when the history
// cannot be read, 2 for a bad HOST or --since.
int RunHistory(const HistoryArguments& arguments, const OutputOptions& out);

}  // namespace bootload::cli
