// The history's columns: one table of the file's table "runs" (each column's
// name, its SQL type, and how a row's field goes into a statement and comes
// back from one, in HistoryColumns.cpp), from which the CREATE TABLE, the
// INSERT and the SELECT are made. A new field of HistoryRow is one entry there.
#pragma once

#include <string>
#include <vector>

#include "update/History.h"

struct sqlite3_stmt;

namespace bootload::update {

// "CREATE TABLE IF NOT EXISTS runs (...)".
std::string HistoryCreateTable();
// "ALTER TABLE runs ADD COLUMN ..." for each column the file lacks, given the
// names it has. A column that comes after the first format must take NULL
// (no NOT NULL without a DEFAULT), since older rows have none.
std::vector<std::string> HistoryAddColumns(const std::vector<std::string>& present);
// "INSERT INTO runs (...) VALUES (?1, ...)": every column but the id, as parameters.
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
