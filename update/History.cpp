/*
 * Keeps the runs' results in an SQLite table and reads them back. Opening for writing creates or
 * extends the table in one transaction; opening for reading changes nothing. Either way the SELECT
 * is then built from the columns the file has, so files with fewer columns can be read, and Rows
 * and LastGood only append their conditions to it. Errors go through Fail, which rolls back an
 * open transaction before it throws.
 */
#include "update/History.h"

#include <sqlite3.h>

#include <filesystem>
#include <system_error>

#include "update/HistoryColumns.h"

namespace bootload::update {

namespace {

// The first serves Rows, which filters and sorts by time; the second serves LastGood, which wants
// the greatest id for each controller.
constexpr const char* Indexes =
    "CREATE INDEX IF NOT EXISTS runs_time ON runs(time);"
    "CREATE INDEX IF NOT EXISTS runs_controller ON runs(controller, id);";

// The results and verbs after which the controller holds the file. A result
// saying that it held the file already counts as well when there is one.
constexpr const char* HoldsFile =
    "result IN ('ok', 'current') AND verb IN ('update', 'write', 'verify') AND file IS NOT NULL";

// A prepared statement, finalized at the end of its scope.
class Statement {
public:
    // Does not throw: a failed prepare leaves the statement null, which callers test, and the
    // connection keeps the error for Fail.
    Statement(sqlite3* db, const std::string& sql) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s_, nullptr) != SQLITE_OK) s_ = nullptr;
    }
    // Has to happen before the connection closes, as sqlite3_close refuses while a statement is
    // open. Finalizing null does nothing.
    ~Statement() { sqlite3_finalize(s_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    explicit operator bool() const { return s_ != nullptr; }
    sqlite3_stmt* operator*() const { return s_; }

private:
    sqlite3_stmt* s_ = nullptr;
};

// SQLITE_TRANSIENT makes SQLite copy the text, so the string need not outlive the call.
int BindText(sqlite3_stmt* s, int at, const std::string& text) {
    return sqlite3_bind_text(s, at, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

}  // namespace

bool HistoryBuiltIn() { return true; }

History::History(const std::string& path, Access access, std::chrono::milliseconds lockWait) : path_(path) {
    const bool write = access == Access::Write;
    if (write) {
        const std::filesystem::path folder = std::filesystem::path(path).parent_path();
        std::error_code ec;
        // A bare file name has an empty parent and needs no folder.
        if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
            std::filesystem::create_directories(folder, ec);
            if (ec) throw HistoryError(path + ": cannot create the folder " + folder.string() + ": " + ec.message());
        }
    }
    const int flags = write ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
    // NOMUTEX leaves out SQLite's own locking of the connection, so two threads must not use one
    // History at the same time.
    if (sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        // A failed open usually still yields a handle, which holds the message and must be closed;
        // it is null only when memory ran out. The message is copied before the close.
        const std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw HistoryError(path + ": " + why);
    }
    // The destructor does not run for a constructor that throws, so the handler below closes the
    // connection.
    try {
        sqlite3_busy_timeout(db_, static_cast<int>(lockWait.count()));
        if (!write) {
            Exec("SELECT count(*) FROM sqlite_schema");  // a file that is no database says so here
            select_ = HistorySelect(ColumnNames());
            return;
        }
        // WAL stays set in the file; synchronous is this connection's (NORMAL keeps WAL safe).
        Exec("PRAGMA journal_mode=WAL");
        // Like the journal mode, this cannot be changed inside a transaction, so both come before
        // BEGIN.
        Exec("PRAGMA synchronous=NORMAL");
        // IMMEDIATE takes the write lock at once: two processes opening the same file cannot both
        // read the format and then both alter the table.
        Exec("BEGIN IMMEDIATE");
        Statement version(db_, "PRAGMA user_version");
        if (!version || sqlite3_step(*version) != SQLITE_ROW) Fail("cannot read its format");
        const int format = sqlite3_column_int(*version, 0);
        if (format > Format) {
            Exec("ROLLBACK");
            throw HistoryError(path + ": written by a newer bootload (format " + std::to_string(format) +
                               "; this one writes " + std::to_string(Format) + ")");
        }
        Exec(HistoryCreateTable().c_str());
        Exec(Indexes);
        // The columns of fields added since the file was made; their older rows hold NULL there.
        for (const std::string& add : HistoryAddColumns(ColumnNames())) Exec(add.c_str());
        // The number is only ever raised, and in the same transaction as the table's changes, so a
        // failure leaves neither.
        if (format < Format) Exec(("PRAGMA user_version=" + std::to_string(Format)).c_str());
        Exec("COMMIT");
        // Read again here, since the statements above may have added columns.
        select_ = HistorySelect(ColumnNames());
    } catch (...) {
        sqlite3_close(db_);
        throw;
    }
}

History::~History() { sqlite3_close(db_); }

void History::Fail(const std::string& what) const {
    std::string text = path_;
    // The message is taken before the ROLLBACK, which would replace it. An empty what asks for
    // SQLite's own text.
    text.append(": ").append(what.empty() ? sqlite3_errmsg(db_) : what);
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw HistoryError(text);
}

void History::Exec(const char* sql) const {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail({});
}

std::vector<std::string> History::ColumnNames() const {
    Statement info(db_, "SELECT name FROM pragma_table_info('runs')");
    if (!info) Fail({});
    std::vector<std::string> names;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(*info)) == SQLITE_ROW)
        names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(*info, 0)));
    // The loop also ends on an error; only SQLITE_DONE means that every name was read.
    if (rc != SQLITE_DONE) Fail({});
    return names;
}

void History::Record(const std::vector<HistoryRow>& rows) {
    // Takes the write lock before the first insert, waiting up to the busy timeout. If a row
    // fails, Fail rolls back those before it.
    Exec("BEGIN IMMEDIATE");
    Statement insert(db_, HistoryInsert());
    if (!insert) Fail({});
    for (const HistoryRow& r : rows) {
        if (BindHistoryRow(*insert, r) != SQLITE_OK || sqlite3_step(*insert) != SQLITE_DONE) Fail({});
        // The statement must be reset before it can be bound again; clearing the bindings keeps
        // one row's values, such as its file's, out of the next.
        sqlite3_reset(*insert);
        sqlite3_clear_bindings(*insert);
    }
    Exec("COMMIT");
}

std::vector<HistoryRow> History::Select(const std::string& sql, const std::string* parameter) const {
    Statement select(db_, sql);
    if (!select) {
        // A file that no program has written to yet has no table: no rows.
        if (sqlite3_errcode(db_) == SQLITE_ERROR && std::string(sqlite3_errmsg(db_)) == "no such table: runs")
            return {};
        Fail({});
    }
    if (parameter != nullptr && BindText(*select, 1, *parameter) != SQLITE_OK) Fail({});
    std::vector<HistoryRow> rows;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(*select)) == SQLITE_ROW) rows.push_back(ReadHistoryRow(*select));
    if (rc != SQLITE_DONE) Fail({});
    return rows;
}

std::vector<HistoryRow> History::Rows(const std::string& since) const {
    // The times are compared as text, which follows time because UTC ISO 8601 strings of one form
    // sort that way. Rows with equal times come by id, the later one first.
    return Select(select_ + " WHERE time >= ?1 ORDER BY time DESC, id DESC", &since);
}

std::vector<HistoryRow> History::LastGood() const {
    std::string sql = select_;
    // The inner query filters before it takes the greatest id: for a controller with row 4 (write,
    // ok) and row 7 (version, ok) it yields 4, since a version run says nothing about the file
    // held.
    sql.append(" WHERE id IN (SELECT max(id) FROM runs WHERE ")
        .append(HoldsFile)
        .append(" GROUP BY controller) ORDER BY time DESC, id DESC");
    return Select(sql, nullptr);
}

}  // namespace bootload::update
