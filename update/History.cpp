#include "update/History.h"

#include <sqlite3.h>

#include <filesystem>
#include <system_error>

namespace bootload::update {

namespace {

constexpr const char* Schema =
    "CREATE TABLE IF NOT EXISTS runs ("
    " id INTEGER PRIMARY KEY,"
    " time TEXT NOT NULL,"
    " controller TEXT NOT NULL,"
    " tool_version TEXT NOT NULL,"
    " verb TEXT NOT NULL,"
    " file TEXT, file_size INTEGER, lines INTEGER, range_start INTEGER, range_size INTEGER,"
    " crc INTEGER, crc2 INTEGER, sha256 TEXT,"
    " result TEXT NOT NULL,"
    " failed_step TEXT, reason TEXT,"
    " attempts INTEGER NOT NULL,"
    " seconds REAL NOT NULL,"
    " bootloader_version TEXT);"
    "CREATE INDEX IF NOT EXISTS runs_time ON runs(time);"
    "CREATE INDEX IF NOT EXISTS runs_controller ON runs(controller, id);";

// Every column but the id, in the order Bind gives them; ReadRow reads the id before them.
constexpr const char* Written =
    "time, controller, tool_version, verb, file, file_size, lines, range_start, range_size, crc, crc2, sha256, "
    "result, failed_step, reason, attempts, seconds, bootloader_version";
constexpr const char* IdColumn = "id, ";

// The results and verbs after which the controller holds the file. A result
// saying that it held the file already counts as well when there is one.
constexpr const char* HoldsFile =
    "result IN ('ok', 'current') AND verb IN ('update', 'write', 'verify') AND file IS NOT NULL";

// A prepared statement, finalized at the end of its scope.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s_, nullptr) != SQLITE_OK) s_ = nullptr;
    }
    ~Statement() { sqlite3_finalize(s_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    explicit operator bool() const { return s_ != nullptr; }
    sqlite3_stmt* operator*() const { return s_; }

private:
    sqlite3_stmt* s_ = nullptr;
};

std::string Text(sqlite3_stmt* s, int column) {
    const unsigned char* text = sqlite3_column_text(s, column);
    return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
}

bool Null(sqlite3_stmt* s, int column) { return sqlite3_column_type(s, column) == SQLITE_NULL; }

int BindText(sqlite3_stmt* s, int at, const std::string& text, bool nullWhenEmpty = false) {
    if (nullWhenEmpty && text.empty()) return sqlite3_bind_null(s, at);
    return sqlite3_bind_text(s, at, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

int Bind(sqlite3_stmt* s, const HistoryRow& r) {
    int rc = BindText(s, 1, r.Time);
    const auto check = [&rc](int next) {
        if (rc == SQLITE_OK) rc = next;
    };
    check(BindText(s, 2, r.Controller));
    check(BindText(s, 3, r.ToolVersion));
    check(BindText(s, 4, r.Verb));
    if (r.File) {
        const HistoryFile& f = *r.File;
        check(BindText(s, 5, f.Path));
        check(f.Size < 0 ? sqlite3_bind_null(s, 6) : sqlite3_bind_int64(s, 6, f.Size));
        check(sqlite3_bind_int(s, 7, f.Lines));
        check(sqlite3_bind_int64(s, 8, static_cast<sqlite3_int64>(f.Start)));
        check(sqlite3_bind_int64(s, 9, static_cast<sqlite3_int64>(f.RangeSize)));
        check(sqlite3_bind_int(s, 10, f.Crc));
        check(sqlite3_bind_int(s, 11, f.Crc2));
        check(BindText(s, 12, f.Sha256, true));
    } else {
        for (int at = 5; at <= 12; ++at) check(sqlite3_bind_null(s, at));
    }
    check(BindText(s, 13, r.Result));
    check(BindText(s, 14, r.FailedStep, true));
    check(BindText(s, 15, r.Reason, true));
    check(sqlite3_bind_int(s, 16, r.Attempts));
    check(sqlite3_bind_double(s, 17, r.Seconds));
    check(BindText(s, 18, r.BootloaderVersion, true));
    return rc;
}

HistoryRow ReadRow(sqlite3_stmt* s) {
    HistoryRow r;
    r.Id = sqlite3_column_int64(s, 0);
    r.Time = Text(s, 1);
    r.Controller = Text(s, 2);
    r.ToolVersion = Text(s, 3);
    r.Verb = Text(s, 4);
    if (!Null(s, 5)) {
        HistoryFile f;
        f.Path = Text(s, 5);
        f.Size = Null(s, 6) ? -1 : sqlite3_column_int64(s, 6);
        f.Lines = sqlite3_column_int(s, 7);
        f.Start = static_cast<std::uint64_t>(sqlite3_column_int64(s, 8));
        f.RangeSize = static_cast<std::uint64_t>(sqlite3_column_int64(s, 9));
        f.Crc = static_cast<std::uint16_t>(sqlite3_column_int(s, 10));
        f.Crc2 = static_cast<std::uint16_t>(sqlite3_column_int(s, 11));
        f.Sha256 = Text(s, 12);
        r.File = std::move(f);
    }
    r.Result = Text(s, 13);
    r.FailedStep = Text(s, 14);
    r.Reason = Text(s, 15);
    r.Attempts = sqlite3_column_int(s, 16);
    r.Seconds = sqlite3_column_double(s, 17);
    r.BootloaderVersion = Text(s, 18);
    return r;
}

}  // namespace

bool HistoryBuiltIn() { return true; }

History::History(const std::string& path, Access access, std::chrono::milliseconds lockWait) : path_(path) {
    const bool write = access == Access::Write;
    if (write) {
        const std::filesystem::path folder = std::filesystem::path(path).parent_path();
        std::error_code ec;
        if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
            std::filesystem::create_directories(folder, ec);
            if (ec) throw HistoryError(path + ": cannot create the folder " + folder.string() + ": " + ec.message());
        }
    }
    const int flags = write ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
    if (sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        const std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw HistoryError(path + ": " + why);
    }
    try {
        sqlite3_busy_timeout(db_, static_cast<int>(lockWait.count()));
        if (!write) {
            Exec("SELECT count(*) FROM sqlite_schema");  // a file that is no database says so here
            return;
        }
        // WAL stays set in the file; synchronous is this connection's (NORMAL keeps WAL safe).
        Exec("PRAGMA journal_mode=WAL");
        Exec("PRAGMA synchronous=NORMAL");
        Exec("BEGIN IMMEDIATE");
        Statement version(db_, "PRAGMA user_version");
        if (!version || sqlite3_step(*version) != SQLITE_ROW) Fail("cannot read its format");
        const int format = sqlite3_column_int(*version, 0);
        if (format > Format) {
            Exec("ROLLBACK");
            throw HistoryError(path + ": written by a newer bootload (format " + std::to_string(format) +
                               "; this one writes " + std::to_string(Format) + ")");
        }
        if (format < Format) {
            Exec(Schema);
            Exec(("PRAGMA user_version=" + std::to_string(Format)).c_str());
        }
        Exec("COMMIT");
    } catch (...) {
        sqlite3_close(db_);
        throw;
    }
}

History::~History() { sqlite3_close(db_); }

void History::Fail(const std::string& what) const {
    std::string text = path_;
    text.append(": ").append(what.empty() ? sqlite3_errmsg(db_) : what);
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw HistoryError(text);
}

void History::Exec(const char* sql) const {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail({});
}

void History::Record(const std::vector<HistoryRow>& rows) {
    Exec("BEGIN IMMEDIATE");
    std::string sql = "INSERT INTO runs (";
    sql.append(Written).append(") VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18)");
    Statement insert(db_, sql);
    if (!insert) Fail({});
    for (const HistoryRow& r : rows) {
        if (Bind(*insert, r) != SQLITE_OK || sqlite3_step(*insert) != SQLITE_DONE) Fail({});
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
    while ((rc = sqlite3_step(*select)) == SQLITE_ROW) rows.push_back(ReadRow(*select));
    if (rc != SQLITE_DONE) Fail({});
    return rows;
}

std::vector<HistoryRow> History::Rows(const std::string& since) const {
    std::string sql = "SELECT ";
    sql.append(IdColumn).append(Written).append(" FROM runs WHERE time >= ?1 ORDER BY time DESC, id DESC");
    return Select(sql, &since);
}

std::vector<HistoryRow> History::LastGood() const {
    std::string sql = "SELECT ";
    sql.append(IdColumn)
        .append(Written)
        .append(" FROM runs WHERE id IN (SELECT max(id) FROM runs WHERE ")
        .append(HoldsFile)
        .append(" GROUP BY controller) ORDER BY time DESC, id DESC");
    return Select(sql, nullptr);
}

}  // namespace bootload::update
