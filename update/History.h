// The history: a local SQLite file with one row per controller per run, what
// each run did to each controller (the verb, the file with its CRCs and
// SHA-256, the result, the bootloader's version), so that what a controller
// holds can be looked up later. Written in WAL mode with a wait for a lock,
// so several bootload processes may write and read it at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;

namespace bootload::update {

// The firmware file of a run, as the history keeps it.
struct HistoryFile {
    std::string Path;         // absolute
    std::int64_t Size = -1;   // bytes, as the load read them; -1 when unknown
    std::int32_t Lines = 0;   // as the load counted them
    std::uint64_t Start = 0;  // the verify's range
    std::uint64_t RangeSize = 0;
    std::uint16_t Crc = 0;
    std::uint16_t Crc2 = 0;
    std::string Sha256;  // of the bytes the load read, hexadecimal; empty when unknown
};

// What one run did to one controller.
struct HistoryRow {
    std::int64_t Id = 0;              // its number in the file (rows read back)
    std::string Time;                 // when the run ended, UTC ISO 8601 (update/HistoryTime.h)
    std::string Controller;           // the address as given
    std::string ToolVersion;          // the version of the program that ran it
    std::string Verb;                 // "update", "version", "erase", "write", "verify", "run"
    std::optional<HistoryFile> File;  // none for a verb that takes no file
    std::string Result;               // "ok", "FAILED", "interrupted" (a word, so that further results fit)
    std::string FailedStep;           // empty when none failed
    std::string Reason;               // why it failed or was interrupted
    int Attempts = 0;
    double Seconds = 0;
    std::string BootloaderVersion;  // as read; empty when it was not
};

// "FILE: why", from SQLite or the file system.
class HistoryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// False in a program built without it (BOOTLOAD_HISTORY off): every History
// then throws "history is not built into this program".
bool HistoryBuiltIn();

class History {
public:
    enum class Access {
        Write,  // created with its folder when missing; its format set up
        Read,   // must exist; never changed
    };
    static constexpr std::chrono::milliseconds DefaultLockWait{5000};

    // Throws HistoryError. lockWait: how long a statement waits for another
    // process's lock before it gives up.
    History(const std::string& path, Access access, std::chrono::milliseconds lockWait = DefaultLockWait);
    ~History();
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    // Adds the rows, all or none (one transaction). Throws HistoryError.
    void Record(const std::vector<HistoryRow>& rows);
    // The rows at or after since (UTC ISO 8601; empty: all), newest first.
    std::vector<HistoryRow> Rows(const std::string& since = {}) const;
    // For each controller its newest row that left it holding a file (an
    // update, a write or a verify that succeeded), newest first.
    std::vector<HistoryRow> LastGood() const;

    // The format this program writes (PRAGMA user_version).
    static constexpr int Format = 1;

private:
    [[noreturn]] void Fail(const std::string& what) const;
    void Exec(const char* sql) const;
    // Runs a SELECT of every column (select_ and what follows it); parameter (if any) is its ?1.
    std::vector<HistoryRow> Select(const std::string& sql, const std::string* parameter) const;
    // The columns the file's table has (none before it is made).
    std::vector<std::string> ColumnNames() const;

    std::string path_;
    std::string select_;  // "SELECT ... FROM runs" of the columns (update/HistoryColumns.h)
    sqlite3* db_ = nullptr;
};

}  // namespace bootload::update
