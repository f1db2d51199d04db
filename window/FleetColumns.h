// The fleet window's columns: one table of them (the header, the value a row
// shows, the key it sorts by, its field in the CSV export and in the JSON
// export), from which the model's headers, cells and sorting and the report's
// exports are made. A new column is one entry in window/FleetColumns.cpp and
// its name in FleetModel::Column.
#pragma once

#include <QString>
#include <QVariant>
#include <nlohmann/json.hpp>
#include <span>

#include "window/FleetModel.h"

namespace bootload {

struct FleetColumn {
    using Row = FleetModel::ControllerRow;

    FleetModel::Column Id;  // its place in the table
    const char* Header;     // the table's header, and the CSV's when it goes there
    int Width = 0;          // pixels as the window opens; 0: the room the others leave
    Qt::Alignment Align{};  // none: the view's own
    // The cell (its text and its tool tip).
    QVariant (*Shown)(const Row& row) = nullptr;
    // The key the rows sort by; none: the text shown, case folded.
    QVariant (*SortKey)(const Row& row) = nullptr;
    // Rows of one key in the order of their text, whichever way the column
    // sorts (names after the addresses, and among themselves by name).
    bool TiesByText = false;
    // Its place in a line of the CSV export, and its field there; -1: not exported.
    int CsvAt = -1;
    QString (*Csv)(const Row& row) = nullptr;
    // Its key in each controller of the JSON export; none: not exported.
    const char* JsonKey = nullptr;
    // Its value there; none for a field that the summary of `bootload --json`
    // (update/Report.h), which the export is, holds already under JsonKey.
    nlohmann::ordered_json (*Json)(const Row& row) = nullptr;
};

// Every column, in the table's order (FleetModel::Column).
std::span<const FleetColumn> FleetColumns();

}  // namespace bootload
