// The history's columns: one table of the file's table "runs" (each column's
// name, its SQL type, and how a row's field goes into a statement and comes
// back from one), from which the CREATE TABLE, the INSERT and the SELECT are
// made. A new field of HistoryRow is one entry here.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "update/History.h"

struct sqlite3_stmt;

namespace bootload::update {

// A value as SQLite keeps it: NULL, an integer, a real or a text.
using HistoryCell = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

struct HistoryColumn {
    const char* Name;  // as in the file
    const char* Type;  // its SQL type and constraints, as CREATE TABLE takes them
    // The row's field as the INSERT binds it; none for a column SQLite fills (the id).
    HistoryCell (*Put)(const HistoryRow& row);
    // Sets the row's field from the value a SELECT read (NULL for a column
    // the file does not have yet). Columns are read in the table's order.
    void (*Take)(HistoryRow& row, const HistoryCell& cell);
};

// Every column, in the file's order (the id first).
std::span<const HistoryColumn> HistoryColumns();

// "CREATE TABLE IF NOT EXISTS runs (...)".
std::string HistoryCreateTable();
// "ALTER TABLE runs ADD COLUMN ..." for each column the file lacks, given the
// names it has. A column that comes after the first format must take NULL
// (no NOT NULL without a DEFAULT), since older rows have none.
std::vector<std::string> HistoryAddColumns(const std::vector<std::string>& present);
// "INSERT INTO runs (...) VALUES (?1, ...)": every column Put gives, as parameters.
std::string HistoryInsert();
// "SELECT id, time, ... FROM runs": every column in the table's order; NULL
// in place of one missing from present (a file read but never written by
// this program). ReadHistoryRow reads what it selects.
std::string HistorySelect(const std::vector<std::string>& present);

// Binds a row's fields to the INSERT's parameters; SQLITE_OK or the first error.
int BindHistoryRow(sqlite3_stmt* insert, const HistoryRow& row);
// The row at the SELECT's current step.
HistoryRow ReadHistoryRow(sqlite3_stmt* select);

}  // namespace bootload::update
