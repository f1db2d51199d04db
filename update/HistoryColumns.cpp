#include "update/HistoryColumns.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <variant>

namespace bootload::update {

namespace {

// A value as SQLite keeps it: NULL, an integer, a real or a text.
using Cell = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

struct HistoryColumn {
    const char* Name;  // as in the file
    const char* Type;  // its SQL type and constraints, as CREATE TABLE takes them
    // The row's field as the INSERT binds it; none for a column SQLite fills (the id).
    Cell (*Put)(const HistoryRow& row);
    // Sets the row's field from the value a SELECT read (NULL for a column
    // the file does not have yet). Columns are read in the table's order.
    void (*Take)(HistoryRow& row, const Cell& cell);
};

std::string AsText(const Cell& c) {
    if (const auto* text = std::get_if<std::string>(&c)) return *text;
    if (const auto* number = std::get_if<std::int64_t>(&c)) return std::to_string(*number);
    return {};
}

std::int64_t AsInteger(const Cell& c) {
    if (const auto* number = std::get_if<std::int64_t>(&c)) return *number;
    if (const auto* real = std::get_if<double>(&c)) return static_cast<std::int64_t>(*real);
    return 0;
}

double AsReal(const Cell& c) {
    if (const auto* real = std::get_if<double>(&c)) return *real;
    if (const auto* number = std::get_if<std::int64_t>(&c)) return static_cast<double>(*number);
    return 0;
}

bool IsNull(const Cell& c) { return std::holds_alternative<std::nullptr_t>(c); }

template <typename>
struct MemberOf;
template <typename Class, typename Type>
struct MemberOf<Type Class::*> {
    using Field = Type;
};
// The type of the field a pointer to a member names.
template <auto Member>
using FieldOf = typename MemberOf<decltype(Member)>::Field;

template <typename T>
Cell ToCell(const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        return value;
    } else if constexpr (std::is_floating_point_v<T>) {
        return static_cast<double>(value);
    } else {
        return static_cast<std::int64_t>(value);
    }
}

template <typename T>
T FromCell(const Cell& c) {
    if constexpr (std::is_same_v<T, std::string>) {
        return AsText(c);
    } else if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(AsReal(c));
    } else {
        return static_cast<T>(AsInteger(c));
    }
}

// A field of the row.
template <auto Member>
Cell Put(const HistoryRow& r) {
    return ToCell(r.*Member);
}
template <auto Member>
void Take(HistoryRow& r, const Cell& c) {
    r.*Member = FromCell<FieldOf<Member>>(c);
}
// A text of the row kept as NULL when empty.
template <auto Member>
Cell PutOrNull(const HistoryRow& r) {
    return (r.*Member).empty() ? Cell(nullptr) : Cell(r.*Member);
}
// A field of the row's file: NULL for a run without one.
template <auto Member>
Cell PutFile(const HistoryRow& r) {
    return r.File ? ToCell((*r.File).*Member) : Cell(nullptr);
}
template <auto Member>
void TakeFile(HistoryRow& r, const Cell& c) {
    if (r.File) (*r.File).*Member = FromCell<FieldOf<Member>>(c);
}

// The columns, in the file's order. A row has its file when the file's path
// is there: "file" comes before the file's other fields, which are set only
// then. A column added after these takes NULL (no NOT NULL without a
// DEFAULT): older files get it on their next write, their rows without it.
const HistoryColumn Columns[] = {
    {"id", "INTEGER PRIMARY KEY", nullptr, Take<&HistoryRow::Id>},  // numbered by SQLite
    {"time", "TEXT NOT NULL", Put<&HistoryRow::Time>, Take<&HistoryRow::Time>},
    {"controller", "TEXT NOT NULL", Put<&HistoryRow::Controller>, Take<&HistoryRow::Controller>},
    {"tool_version", "TEXT NOT NULL", Put<&HistoryRow::ToolVersion>, Take<&HistoryRow::ToolVersion>},
    {"verb", "TEXT NOT NULL", Put<&HistoryRow::Verb>, Take<&HistoryRow::Verb>},
    {"file", "TEXT", PutFile<&HistoryFile::Path>,
     [](HistoryRow& r, const Cell& c) {
         if (!IsNull(c)) r.File.emplace().Path = AsText(c);
     }},
    {"file_size", "INTEGER",  // NULL when unknown
     [](const HistoryRow& r) { return r.File && r.File->Size >= 0 ? Cell(r.File->Size) : Cell(nullptr); },
     [](HistoryRow& r, const Cell& c) {
         if (r.File) r.File->Size = IsNull(c) ? -1 : AsInteger(c);
     }},
    {"lines", "INTEGER", PutFile<&HistoryFile::Lines>, TakeFile<&HistoryFile::Lines>},
    {"range_start", "INTEGER", PutFile<&HistoryFile::Start>, TakeFile<&HistoryFile::Start>},
    {"range_size", "INTEGER", PutFile<&HistoryFile::RangeSize>, TakeFile<&HistoryFile::RangeSize>},
    {"crc", "INTEGER", PutFile<&HistoryFile::Crc>, TakeFile<&HistoryFile::Crc>},
    {"crc2", "INTEGER", PutFile<&HistoryFile::Crc2>, TakeFile<&HistoryFile::Crc2>},
    {"sha256", "TEXT",  // NULL when unknown
     [](const HistoryRow& r) { return r.File && !r.File->Sha256.empty() ? Cell(r.File->Sha256) : Cell(nullptr); },
     TakeFile<&HistoryFile::Sha256>},
    {"result", "TEXT NOT NULL", Put<&HistoryRow::Result>, Take<&HistoryRow::Result>},
    {"failed_step", "TEXT", PutOrNull<&HistoryRow::FailedStep>, Take<&HistoryRow::FailedStep>},
    {"reason", "TEXT", PutOrNull<&HistoryRow::Reason>, Take<&HistoryRow::Reason>},
    {"attempts", "INTEGER NOT NULL", Put<&HistoryRow::Attempts>, Take<&HistoryRow::Attempts>},
    {"seconds", "REAL NOT NULL", Put<&HistoryRow::Seconds>, Take<&HistoryRow::Seconds>},
    {"bootloader_version", "TEXT", PutOrNull<&HistoryRow::BootloaderVersion>, Take<&HistoryRow::BootloaderVersion>},
};

bool Has(const std::vector<std::string>& present, const char* name) {
    return std::find(present.begin(), present.end(), name) != present.end();
}

int Bind(sqlite3_stmt* s, int at, const Cell& c) {
    if (const auto* text = std::get_if<std::string>(&c))
        return sqlite3_bind_text(s, at, text->c_str(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
    if (const auto* number = std::get_if<std::int64_t>(&c)) return sqlite3_bind_int64(s, at, *number);
    if (const auto* real = std::get_if<double>(&c)) return sqlite3_bind_double(s, at, *real);
    return sqlite3_bind_null(s, at);
}

Cell Read(sqlite3_stmt* s, int column) {
    switch (sqlite3_column_type(s, column)) {
        case SQLITE_NULL:
            return nullptr;
        case SQLITE_INTEGER:
            return static_cast<std::int64_t>(sqlite3_column_int64(s, column));
        case SQLITE_FLOAT:
            return sqlite3_column_double(s, column);
        default: {
            const unsigned char* text = sqlite3_column_text(s, column);
            return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
        }
    }
}

}  // namespace

std::string HistoryCreateTable() {
    std::string sql = "CREATE TABLE IF NOT EXISTS runs (";
    for (const HistoryColumn& c : Columns) {
        if (&c != &Columns[0]) sql += ", ";
        sql.append(c.Name).append(" ").append(c.Type);
    }
    return sql + ")";
}

std::vector<std::string> HistoryAddColumns(const std::vector<std::string>& present) {
    std::vector<std::string> statements;
    for (const HistoryColumn& c : Columns)
        if (!Has(present, c.Name))
            statements.push_back(std::string("ALTER TABLE runs ADD COLUMN ").append(c.Name).append(" ").append(c.Type));
    return statements;
}

std::string HistoryInsert() {
    std::string names;
    std::string values;
    int at = 0;
    for (const HistoryColumn& c : Columns) {
        if (c.Put == nullptr) continue;
        if (at > 0) {
            names += ", ";
            values += ", ";
        }
        names += c.Name;
        values.append("?").append(std::to_string(++at));
    }
    return "INSERT INTO runs (" + names + ") VALUES (" + values + ")";
}

std::string HistorySelect(const std::vector<std::string>& present) {
    std::string sql = "SELECT ";
    for (const HistoryColumn& c : Columns) {
        if (&c != &Columns[0]) sql += ", ";
        sql += Has(present, c.Name) ? c.Name : "NULL";
    }
    return sql + " FROM runs";
}

int BindHistoryRow(sqlite3_stmt* insert, const HistoryRow& row) {
    int at = 0;
    for (const HistoryColumn& c : Columns) {
        if (c.Put == nullptr) continue;
        if (const int rc = Bind(insert, ++at, c.Put(row)); rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
}

HistoryRow ReadHistoryRow(sqlite3_stmt* select) {
    HistoryRow row;
    int at = 0;
    for (const HistoryColumn& c : Columns) c.Take(row, Read(select, at++));
    return row;
}

}  // namespace bootload::update
