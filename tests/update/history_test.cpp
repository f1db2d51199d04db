// The history: SHA-256 against the standard's vectors, the times it keeps
// and takes, the store in a real SQLite file (order, since, the last good
// firmware, a file it cannot use), the run's rows after success, failure
// and a stop, against bootload-sim as its own process, and where it lives.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/RunProgram.h"
#include "tests/support/TempDir.h"
#include "tools/process/SimProcess.h"
#include "tools/process/TestHost.h"
#include "update/History.h"
#include "update/HistoryPath.h"
#include "update/HistoryTime.h"
#include "update/Run.h"
#include "update/Sha256.h"

namespace bootload::update {
namespace {

using testing::ReadFileText;
using testing::SimProcess;
using testing::TempDir;
using testing::TestLoopback;

// --- SHA-256 ------------------------------------------------------------------

struct ShaCase {
    std::string Input;
    // The sizes move the block edges about: 1 feeds a byte at a time, 64 exceeds the 56-byte
    // message, and 77 does not divide evenly into 64-byte blocks. With 77, a million bytes make
    // 12987 full pieces and a last one of a single byte.
    std::size_t Piece;  // fed in pieces of this size
    const char* Digest;
};

TEST(Sha256, TheStandardsVectorsInAnyPieces) {
    const std::string million(1000000, 'a');
    // 56 bytes, so the padding byte and the 8-byte length (56 + 1 + 8 = 65) no longer fit in one
    // 64-byte block and the padding has to spill into a second.
    const std::string twoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    for (const ShaCase& c : {
             ShaCase{"", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
             ShaCase{"abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
             ShaCase{twoBlocks, 1, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
             ShaCase{twoBlocks, 64, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
             ShaCase{million, 1000000, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
             ShaCase{million, 77, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
         }) {
        SCOPED_TRACE(c.Input.substr(0, 8) + " in pieces of " + std::to_string(c.Piece));
        Sha256 hash;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.Input.data());
        // For the empty input the body does not run at all, so Finish is called on a hash that was
        // fed nothing. The minimum below shortens the last piece, which would otherwise read past
        // the end of the input.
        for (std::size_t at = 0; at < c.Input.size(); at += c.Piece)
            hash.Add({bytes + at, std::min(c.Piece, c.Input.size() - at)});
        EXPECT_EQ(HexDigest(hash.Finish()), c.Digest);
    }
}

// --- times ------------------------------------------------------------------------

TEST(HistoryTime, WrittenInUtcAndReadFromADateOrAFullTime) {
    using namespace std::chrono;
    // The milliseconds keep three digits and the hour its leading zero. Later tests rely on this
    // fixed width when they cut times by position.
    EXPECT_EQ(UtcIsoTime(sys_days{2026y / 12 / 16} + 9h + 41min + 7s + 118ms), "2026-12-16T09:41:07.118Z");
    struct Case {
        const char* Text;
        const char* Utc;  // nullptr: refused
    };
    // An offset is subtracted to reach UTC and may move the date: 01:30 at +02:00 is 23:30 the day
    // before, and 23:30 at -0100 is 00:30 in the next year. Digits past the milliseconds are cut,
    // not rounded (.1185 gives .118). A date must exist in the calendar, so February 29 passes in
    // 2024 and is refused in 2026.
    for (const Case& c : {
             Case{"2026-12-16", "2026-12-16T00:00:00.000Z"},
             Case{"2026-12-16T09:41", "2026-12-16T09:41:00.000Z"},
             Case{"2026-12-16 09:41:07", "2026-12-16T09:41:07.000Z"},
             Case{"2026-12-16T09:41:07.1185Z", "2026-12-16T09:41:07.118Z"},
             Case{"2026-12-16T01:30:00+02:00", "2026-12-15T23:30:00.000Z"},
             Case{"2026-12-31T23:30-0100", "2027-01-01T00:30:00.000Z"},
             Case{"2024-02-29", "2024-02-29T00:00:00.000Z"},
             Case{"2026-02-29", nullptr},
             Case{"2026-13-01", nullptr},
             Case{"16.12.2026", nullptr},
             Case{"2026-12-16T24:00", nullptr},
             Case{"2026-12-16T09:41:07.", nullptr},
             Case{"2026-12-16x", nullptr},
             Case{"", nullptr},
         }) {
        SCOPED_TRACE(c.Text);
        const auto utc = ParseIsoTime(c.Text);
        if (c.Utc == nullptr) {
            // The streamed value is evaluated only when the expectation fails, that is, when there
            // is a value to dereference.
            EXPECT_FALSE(utc) << *utc;
        } else {
            // A time refused by mistake shows up as a mismatch with the word "refused" instead of
            // a dereference of an empty optional.
            EXPECT_EQ(utc.value_or("refused"), c.Utc);
        }
    }
}

// --- the store ----------------------------------------------------------------------

HistoryRow Row(const std::string& time, const std::string& controller, const std::string& verb,
               const std::string& result, const std::string& file = "app.hex") {
    // The tests use this both to record rows and to build the rows they expect back, so a changed
    // default here changes both sides. The hand-written INSERT further down repeats these values
    // and must be kept in step.
    HistoryRow r;
    r.Time = time;
    r.Controller = controller;
    r.ToolVersion = "2.0.0.1";
    r.Verb = verb;
    // An empty name leaves File unset, which stands for a verb that takes no file and is different
    // from a file whose fields are empty.
    if (!file.empty()) {
        HistoryFile f;
        f.Path = "/firmware/" + file;
        f.Size = 1234;
        f.Lines = 12;
        // Above 0x7FFFFFFF, so a store that passed the address through a signed 32-bit integer
        // would give back a negative number.
        f.Start = 0x9D000000;
        f.RangeSize = 64;
        f.Crc = 1708;
        f.Crc2 = 29529;
        f.Sha256 = std::string(64, 'a');
        r.File = f;
    }
    r.Result = result;
    // "interrupted" takes this branch too. Rows that failed at another step must overwrite both
    // fields afterwards.
    if (result != "ok") {
        r.FailedStep = "verify";
        r.Reason = "controller's CRC differs";
    }
    r.Attempts = 2;
    // Exactly representable in binary, so it comes back unchanged from a REAL column.
    r.Seconds = 4.25;
    r.BootloaderVersion = "1.2";
    return r;
}

class HistoryStore : public TempDir {};

TEST_F(HistoryStore, KeepsEveryFieldAndListsNewestFirstSinceATime) {
    const std::string file = Path("state/bootload/history.sqlite");  // the folders are made
    {
        // The block ends the writer before the header is read as plain bytes. In WAL mode new
        // pages may sit in the separate log until a checkpoint, which SQLite makes when the last
        // connection closes.
        History history(file, History::Access::Write);
        // Both rows carry the same time, so their order in the list can come only from the order
        // in which they were recorded.
        history.Record({Row("2026-12-14T08:00:00.000Z", "127.0.0.2", "update", "ok", "old.hex"),
                        Row("2026-12-14T08:00:00.000Z", "127.0.0.3", "update", "failed")});
        history.Record({Row("2026-12-15T08:00:00.000Z", "127.0.0.2", "version", "ok", ""),
                        Row("2026-12-15T09:00:00.000Z", "127.0.0.2", "verify", "failed"),
                        Row("2026-12-16T08:00:00.000Z", "127.0.0.3", "write", "ok", "new.hex"),
                        Row("2026-12-16T09:00:00.000Z", "127.0.0.3", "erase", "interrupted", "")});
    }
    // In WAL mode (header bytes 18 and 19) with its format in user_version (bytes 60 to 63).
    const std::string header = ReadFileText(file).substr(0, 64);
    EXPECT_EQ(header[18], 2);
    EXPECT_EQ(header[19], 2);
    // The length is passed because the literal begins with zero bytes and would otherwise be read
    // as an empty string. SQLite keeps the number big-endian, so format 1 ends in the byte 1.
    EXPECT_EQ(header.substr(60, 4), std::string("\0\0\0\1", 4));

    const History history(file, History::Access::Read);
    const std::vector<HistoryRow> all = history.Rows();
    ASSERT_EQ(all.size(), 6u);
    std::vector<std::string> order;
    order.reserve(all.size());
    // Characters 8 to 12 are the day and the hour: "2026-12-16T09:00:00.000Z" gives "16T09", which
    // together with the verb identifies a row in the expected list.
    for (const HistoryRow& r : all) order.push_back(r.Time.substr(8, 5) + " " + r.Verb);
    EXPECT_EQ(order, (std::vector<std::string>{"16T09 erase", "16T08 write", "15T09 verify", "15T08 version",
                                               "14T08 update", "14T08 update"}));
    EXPECT_EQ(all[5].Controller, "127.0.0.2");  // the same time: the one recorded first comes last

    // The failed verify of the 15th at 09:00, chosen because it has a file as well as a failed
    // step and a reason, so no optional field is left empty.
    const HistoryRow& failed = all[2];
    const HistoryRow expected = Row("2026-12-15T09:00:00.000Z", "127.0.0.2", "verify", "failed");
    EXPECT_EQ(failed.Controller, expected.Controller);
    EXPECT_EQ(failed.ToolVersion, expected.ToolVersion);
    EXPECT_EQ(failed.Result, "failed");
    EXPECT_EQ(failed.FailedStep, "verify");
    EXPECT_EQ(failed.Reason, expected.Reason);
    EXPECT_EQ(failed.Attempts, 2);
    EXPECT_DOUBLE_EQ(failed.Seconds, 4.25);
    EXPECT_EQ(failed.BootloaderVersion, "1.2");
    ASSERT_TRUE(failed.File);
    EXPECT_EQ(failed.File->Path, expected.File->Path);
    EXPECT_EQ(failed.File->Size, 1234);
    EXPECT_EQ(failed.File->Lines, 12);
    EXPECT_EQ(failed.File->Start, 0x9D000000u);
    EXPECT_EQ(failed.File->RangeSize, 64u);
    EXPECT_EQ(failed.File->Crc, 1708);
    EXPECT_EQ(failed.File->Crc2, 29529);
    EXPECT_EQ(failed.File->Sha256, expected.File->Sha256);
    EXPECT_FALSE(all[3].File);  // version takes no file
    EXPECT_TRUE(all[3].FailedStep.empty());

    // Two of the six rows are from the 16th. A time later than all of them gives an empty list,
    // not an error.
    EXPECT_EQ(history.Rows("2026-12-16T00:00:00.000Z").size(), 2u);
    EXPECT_TRUE(history.Rows("2027-01-01T00:00:00.000Z").empty());

    // The last good firmware: .2's update of old.hex (its verify failed
    // since), .3's write of new.hex (the interrupted erase took no file).
    const std::vector<HistoryRow> good = history.LastGood();
    // One row per controller. The successful version on .2 is newer than its update but has no
    // file, so it does not take the update's place. The size is asserted because the lines below
    // index the rows.
    ASSERT_EQ(good.size(), 2u);
    EXPECT_EQ(good[0].Controller, "127.0.0.3");
    EXPECT_EQ(good[0].File->Path, "/firmware/new.hex");
    EXPECT_EQ(good[1].Controller, "127.0.0.2");
    EXPECT_EQ(good[1].File->Path, "/firmware/old.hex");
}

// A file the history cannot use is an error naming it, never a crash.
TEST_F(HistoryStore, AFileItCannotUseIsAnErrorThatNamesIt) {
    struct Case {
        const char* Name;
        std::string Path;
        // A part of the message after the path. The loop searches for it anywhere in the text, so
        // the words around it may change freely.
        const char* Says;
    };
    // Long enough to hold a database header but without SQLite's signature at its start.
    Write("junk.sqlite", std::string(4096, 'x'));
    std::filesystem::create_directories(Path("folder.sqlite"));
    // The case below asks for a history inside this file as if it were a folder, so creating the
    // parent folder has to fail.
    Write("plain", "a file, not a folder");
    { History newer(Path("newer.sqlite"), History::Access::Write); }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Path("newer.sqlite").c_str(), &db), SQLITE_OK);
    // The file is first made by History itself, so its table is valid and the format number is the
    // one thing that can make it refused.
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version=99", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    // Another program holds the write lock longer than the history waits.
    Write("locked.sqlite", "");
    { History made(Path("locked.sqlite"), History::Access::Write); }
    // This connection has to stay open with its transaction until the loop is over, since closing
    // it would release the lock and the "locked" case would succeed. The history was created
    // beforehand because its own setup needs to write.
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(Path("locked.sqlite").c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    std::vector<Case> cases{
        Case{"junk", Path("junk.sqlite"), "file is not a database"},
        Case{"folder", Path("folder.sqlite"), "unable to open database file"},
        Case{"under a file", Path("plain/history.sqlite"), "cannot create the folder"},
        Case{"newer", Path("newer.sqlite"), "written by a newer bootload (format 99; this one writes 1)"},
        Case{"locked", Path("locked.sqlite"), "database is locked"},
    };
    // A file without write permission binds everyone but the superuser.
    if (geteuid() != 0) {
        { History made(Path("readonly.sqlite"), History::Access::Write); }
        // The default option replaces all permission bits, so the write bit set at creation goes
        // away. The file is made first, while it can still be written.
        std::filesystem::permissions(Path("readonly.sqlite"), std::filesystem::perms::owner_read);
        cases.push_back(Case{"read-only", Path("readonly.sqlite"), "attempt to write a readonly database"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        try {
            // Opening and recording share one try because the cases may fail at either point. The
            // 50 milliseconds bound the wait for the held lock, so the locked case ends quickly.
            History history(c.Path, History::Access::Write, std::chrono::milliseconds(50));
            history.Record({Row("2026-12-16T08:00:00.000Z", "127.0.0.2", "version", "ok", "")});
            ADD_FAILURE() << "no error";
        } catch (const HistoryError& e) {
            const std::string what = e.what();
            // A search from position 0 backwards can match only at the start, so this checks that
            // the message begins with the path and a colon.
            EXPECT_EQ(what.rfind(c.Path + ": ", 0), 0u) << what;
            EXPECT_NE(what.find(c.Says), std::string::npos) << what;
        }
    }
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
}

// --- files of earlier builds ---------------------------------------------------------

// The table as the first format's build made it, word for word.
constexpr const char* FirstFormat =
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

// Every field of a row, for comparing rows whole.
std::string Fields(const HistoryRow& r) {
    // Rows are compared as one line of text, so a failed expectation prints both rows in full. A
    // field added to HistoryRow must be added here too, or the comparisons will not notice it.
    std::string text = r.Time + "|" + r.Controller + "|" + r.ToolVersion + "|" + r.Verb + "|";
    if (r.File) {
        const HistoryFile& f = *r.File;
        text += f.Path + "|" + std::to_string(f.Size) + "|" + std::to_string(f.Lines) + "|" + std::to_string(f.Start) +
                "|" + std::to_string(f.RangeSize) + "|" + std::to_string(f.Crc) + "|" + std::to_string(f.Crc2) + "|" +
                f.Sha256 + "|";
    } else {
        text += "no file|";
    }
    // The seconds are written with six decimals (4.25 becomes 4.250000), so smaller differences do
    // not count.
    return text + r.Result + "|" + r.FailedStep + "|" + r.Reason + "|" + std::to_string(r.Attempts) + "|" +
           std::to_string(r.Seconds) + "|" + r.BootloaderVersion;
}

void Sql(const std::string& file, const std::string& sql) {
    // A connection of its own, apart from History, so a file can be given the exact table and rows
    // of an earlier build without History's setup touching it.
    sqlite3* db = nullptr;
    // A fatal assertion leaves this function but not the test that called it, which goes on with
    // its next line.
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << "\n"
                                                                                  << sql;
    // The message is allocated by SQLite and must be released with its own function. After a
    // success the pointer is null, which that function accepts.
    sqlite3_free(error);
    sqlite3_close(db);
}

// name type notnull pk, one column a line.
std::string TableOf(const std::string& file) {
    sqlite3* db = nullptr;
    std::string text;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return "cannot open";
    sqlite3_stmt* s = nullptr;
    // The table's description is queried like a table, in column order, so a column added in the
    // wrong place makes the texts differ. "notnull" is quoted because it is also an SQL keyword.
    if (sqlite3_prepare_v2(db, "SELECT name, type, \"notnull\", pk FROM pragma_table_info('runs') ORDER BY cid", -1, &s,
                           nullptr) == SQLITE_OK)
        while (sqlite3_step(s) == SQLITE_ROW)
            for (int c = 0; c < 4; ++c)
                text.append(reinterpret_cast<const char*>(sqlite3_column_text(s, c))).append(c < 3 ? " " : "\n");
    // The statement has to be finalized before the connection is closed, or SQLite refuses the
    // close as busy. When the prepare failed the statement is null and this does nothing.
    sqlite3_finalize(s);
    sqlite3_close(db);
    return text;
}

// A history written by an earlier build opens, lists its rows as they were
// written and takes new ones: one of the first format, and one made before
// its last field (as a file is whenever a field is added), which gets the
// column on its first write and NULL, read as nothing, in its older rows. A
// new file's table is the first format's, column for column. Values are
// bound, never spliced into the SQL: quotes and semicolons stay text.
TEST_F(HistoryStore, AFileOfAnEarlierBuildListsTheSameAndTakesNewRows) {
    { History fresh(Path("fresh.sqlite"), History::Access::Write); }
    Sql(Path("first.sqlite"), FirstFormat);
    EXPECT_EQ(TableOf(Path("fresh.sqlite")), TableOf(Path("first.sqlite")));

    struct Case {
        const char* Name;
        std::string Table;
        const char* Columns;  // as the earlier build's INSERT named them
        // Empty also tells the code below to leave the value out of both inserted rows, so it must
        // go together with an empty Columns. Otherwise the INSERT would name more or fewer columns
        // than it gives values.
        const char* Version;  // the bootloader's version as that build could keep it
    };
    std::string older = FirstFormat;
    // The comma before the column goes with it, which leaves "seconds REAL NOT NULL);" and valid
    // SQL.
    older.replace(older.find(", bootloader_version TEXT"), std::strlen(", bootloader_version TEXT"), "");
    const std::string all =
        "time, controller, tool_version, verb, file, file_size, lines, range_start, range_size, "
        "crc, crc2, sha256, result, failed_step, reason, attempts, seconds";
    for (const Case& c : {Case{"first format", FirstFormat, ", bootloader_version", "1.2"},
                          Case{"before the bootloader's version", older, "", ""}}) {
        SCOPED_TRACE(c.Name);
        const std::string file = Path(std::string(c.Name) + ".sqlite");
        // Both cases carry user_version 1 although one table lacks a column, so the format number
        // alone cannot tell History that the column has to be added. In the values, 2634022912 is
        // 0x9D000000 in decimal, the start address that Row uses.
        std::string sql = "PRAGMA journal_mode=WAL;";
        sql.append(c.Table)
            .append("PRAGMA user_version=1;INSERT INTO runs (")
            .append(all)
            .append(c.Columns)
            .append(
                ") VALUES ('2026-12-15T08:00:00.000Z', '127.0.0.2', '2.0.0.1', 'update', '/firmware/app.hex', "
                "1234, 12, 2634022912, 64, 1708, 29529, '")
            .append(64, 'a')
            .append("', 'ok', NULL, NULL, 2, 4.25")
            .append(*c.Version ? ", '1.2'" : "")
            .append(
                "), ('2026-12-15T09:00:00.000Z', '127.0.0.3', '2.0.0.1', 'version', NULL, NULL, NULL, NULL, NULL, "
                "NULL, NULL, NULL, 'failed', 'version', 'no answer', 1, 2.0")
            .append(*c.Version ? ", NULL" : "")
            .append(");");
        Sql(file, sql);
        HistoryRow updated = Row("2026-12-15T08:00:00.000Z", "127.0.0.2", "update", "ok");
        updated.BootloaderVersion = c.Version;
        // Row fills in the verify step for anything not "ok", so the step, reason, attempts and
        // seconds are set again to match the second inserted row. Its NULL version is expected to
        // read as an empty string.
        HistoryRow silent = Row("2026-12-15T09:00:00.000Z", "127.0.0.3", "version", "failed", "");
        silent.FailedStep = "version";
        silent.Reason = "no answer";
        silent.Attempts = 1;
        silent.Seconds = 2;
        silent.BootloaderVersion.clear();
        {
            // Reading comes before any write, while the older table still lacks its last column,
            // so listing and LastGood must both work without it.
            const History history(file, History::Access::Read);
            const std::vector<HistoryRow> rows = history.Rows();
            ASSERT_EQ(rows.size(), 2u);
            EXPECT_EQ(Fields(rows[0]), Fields(silent));
            EXPECT_EQ(Fields(rows[1]), Fields(updated));
            ASSERT_EQ(history.LastGood().size(), 1u);
            EXPECT_EQ(Fields(history.LastGood()[0]), Fields(updated));
        }
        HistoryRow quoted = Row("2026-12-16T08:00:00.000Z", "127.0.0.3", "write", "failed", "it's.hex");
        // Ends a string literal and a statement, starts a comment, and holds double quotes and
        // something that looks like a parameter. Spliced into the SQL it would break the INSERT;
        // bound, it comes back letter for letter.
        quoted.Reason = "'); DROP TABLE runs; -- \"said\" ?1";
        // The temporary is destroyed at the end of this statement, so the writer is gone before
        // the table is inspected and the file is opened again.
        History(file, History::Access::Write).Record({quoted});
        // A column added to an existing table goes to the end. This one is the last in a fresh
        // table as well, so the upgraded table matches in order too.
        EXPECT_EQ(TableOf(file), TableOf(Path("fresh.sqlite")));
        const std::vector<HistoryRow> rows = History(file, History::Access::Read).Rows();
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(Fields(rows[0]), Fields(quoted));
        EXPECT_EQ(Fields(rows[1]), Fields(silent));
        EXPECT_EQ(Fields(rows[2]), Fields(updated));
    }
}

// --- the run's rows -------------------------------------------------------------------

// Hears the run's warnings.
class Warnings : public EventSink {
public:
    void OnEvent(const Event&) override {}
    void OnWarning(const std::string& text) override { Texts.push_back(text); }
    // In the order they came, and kept from one run to the next when a test uses the same object
    // twice.
    std::vector<std::string> Texts;
};

// A small HEX file: four data records in the flash image and the end record.
std::string SmallHex() {
    // An extended address record: it puts 0x1D00 in the upper half of the addresses that follow,
    // so the data starts at 0x1D000000. Its checksum is 0x100 - (0x02 + 0x04 + 0x1D) = 0xDD.
    std::string text = ":020000041D00DD\n";
    for (unsigned record = 0; record < 4; ++record) {
        // The first four bytes are the count, the two address bytes and the record type. Records
        // at 0x00, 0x10, 0x20 and 0x30 join up without a gap into 64 bytes, the range size the
        // run's test expects.
        std::array<std::uint8_t, 20> bytes{16, 0, static_cast<std::uint8_t>(record * 16), 0};
        unsigned sum = 16 + record * 16;
        for (std::size_t i = 0; i < 16; ++i) {
            // At most 3 * 31 + 15 = 108, so the cast loses nothing.
            bytes[4 + i] = static_cast<std::uint8_t>(record * 31 + i);
            sum += bytes[4 + i];
        }
        char line[64];
        int at = std::snprintf(line, sizeof line, ":");
        for (std::size_t i = 0; i < 20; ++i) at += std::snprintf(line + at, sizeof line - at, "%02X", bytes[i]);
        // The checksum brings the sum of all bytes to zero modulo 256. Record 0 sums to 16 + 120 =
        // 136 (0x88) and gets 0x78. The outer mask turns 0x100 into 00 when the low byte of the
        // sum is already zero.
        std::snprintf(line + at, sizeof line - at, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
        text += line;
    }
    return text + ":00000001FF\n";
}

class HistoryOfRuns : public TempDir {
protected:
    // The result has no HEX file and no check. A test whose verb needs a file sets both pointers
    // itself and keeps the objects alive until the run is over.
    RunRequest Request(const std::vector<std::string>& hosts, int port) {
        RunRequest request;
        request.Targets = TargetsOf(hosts);
        request.Port = port;
        request.Client.LocalAddress = TestLoopback("127.0.0.1");
        request.Client.LocalPort = 0;
        request.Client.Fast = true;
        request.Parallel = 2;
        // The path, the verb, the tool version and the reason there is no place for a history,
        // which is empty while a path is given.
        request.History = {Path("history.sqlite"), "update", "9.8.7.6", {}};
        return request;
    }
};

TEST_F(HistoryOfRuns, OneRowPerControllerWithTheFilesFactsAfterSuccessAndFailure) {
    // Port 0 lets the system pick a free one, so the request below has to ask the simulator which
    // port it got.
    SimProcess sim({"--bind", "127.0.50.2", "--port", "0"});
    const std::string hexFile = Write("small.hex", SmallHex());
    THEXEditer hex;
    const FileCheck check = LoadAndCheck(hex, hexFile);
    ASSERT_TRUE(check.Ok()) << check.Refusal;
    RunRequest request = Request({sim.Address(), "127.0.50.9"}, sim.Port());  // nobody answers at .9
    request.Hex = &hex;
    request.Check = &check;
    Warnings warnings;
    // Qualified because the test class inherits a private member named Run from googletest, which
    // an unqualified call would find first.
    const RunResult run = update::Run(request, warnings);
    ASSERT_EQ(run.Controllers.size(), 2u);
    EXPECT_TRUE(warnings.Texts.empty()) << warnings.Texts.front();

    const std::vector<HistoryRow> rows = History(Path("history.sqlite"), History::Access::Read).Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Time, rows[1].Time);  // one run, one time
    EXPECT_EQ(rows[0].Time.size(), 24u);
    for (const HistoryRow& r : rows) {
        SCOPED_TRACE(r.Controller);
        EXPECT_EQ(r.Verb, "update");
        EXPECT_EQ(r.ToolVersion, "9.8.7.6");
        ASSERT_TRUE(r.File);
        EXPECT_EQ(r.File->Path, std::filesystem::absolute(hexFile).string());
        EXPECT_EQ(r.File->Size, static_cast<std::int64_t>(SmallHex().size()));
        // The address record, four data records and the end record.
        EXPECT_EQ(r.File->Lines, 6);
        EXPECT_EQ(r.File->Start, check.Range.Start);
        EXPECT_EQ(r.File->RangeSize, 64u);
        EXPECT_EQ(r.File->Crc, check.Range.CRC);
        EXPECT_EQ(r.File->Crc2, check.Image->Crc2());
        Sha256 hash;
        const std::string bytes = SmallHex();
        hash.Add({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        // Hashed here from the text the file was written from, so the row must describe the bytes
        // on disk and not the flash image built from them.
        EXPECT_EQ(r.File->Sha256, HexDigest(hash.Finish()));
        EXPECT_EQ(r.Attempts, 1);
    }
    // The rows share one time and the controllers run in parallel, so neither is assumed to come
    // first. They are told apart by address.
    const HistoryRow& ok = rows[0].Controller == sim.Address() ? rows[0] : rows[1];
    const HistoryRow& failed = rows[0].Controller == sim.Address() ? rows[1] : rows[0];
    EXPECT_EQ(ok.Result, "ok");
    EXPECT_EQ(ok.BootloaderVersion, "1.2");
    EXPECT_TRUE(ok.FailedStep.empty());
    EXPECT_GT(ok.Seconds, 0);
    EXPECT_EQ(failed.Controller, "127.0.50.9");
    EXPECT_EQ(failed.Result, "failed");
    EXPECT_EQ(failed.FailedStep, "version");
    // The text is compared up to the colon after the address, which leaves the rest of the message
    // open.
    EXPECT_EQ(failed.Reason.rfind("no answer from 127.0.50.9:", 0), 0u) << failed.Reason;
    EXPECT_TRUE(failed.BootloaderVersion.empty());
}

TEST_F(HistoryOfRuns, AStoppedRunIsRecordedInterruptedAndAHistoryThatCannotBeWrittenIsOnlyAWarning) {
    // Nothing is sent after the stop, so nothing needs to answer.
    const std::atomic<bool> stop{true};
    RunRequest request = Request({"127.0.50.12", "127.0.50.13"}, 6234);
    // The first step alone, which needs no firmware, so the request can go without a HEX file and
    // the rows have no file.
    request.Steps = std::span<const StepId>(UpdateSteps).subspan(0, 1);
    // The request keeps a pointer, so the flag must outlive both runs. It is already true when the
    // first one starts, which is why the reason below says the run never began.
    request.Client.Stop = &stop;
    request.History.Verb = "version";
    Warnings warnings;
    update::Run(request, warnings);
    EXPECT_TRUE(warnings.Texts.empty());
    const std::vector<HistoryRow> rows = History(Path("history.sqlite"), History::Access::Read).Rows();
    ASSERT_EQ(rows.size(), 2u);
    for (const HistoryRow& r : rows) {
        EXPECT_EQ(r.Result, "interrupted");
        EXPECT_EQ(r.Verb, "version");
        EXPECT_EQ(r.Reason, "interrupted before it began");
        EXPECT_FALSE(r.File);
    }

    // Everything else in the request stays as it was, so the unusable file is the one difference
    // from the run that was recorded.
    request.History.Path = Write("junk.sqlite", std::string(4096, 'x'));
    const RunResult run = update::Run(request, warnings);
    EXPECT_EQ(run.Controllers.size(), 2u);
    // One warning for the run, not one per controller. The first run left the list empty, so this
    // one belongs to the second.
    ASSERT_EQ(warnings.Texts.size(), 1u);
    EXPECT_EQ(warnings.Texts[0],
              "history: " + request.History.Path + ": file is not a database; this run is not recorded");
}

// --- where it lives ----------------------------------------------------------------------

// One place for both front ends: the file given, else the user's state
// folder (a relative XDG_STATE_HOME ignored), else nowhere with why; a run
// with no place warns once as it begins and is not recorded.
TEST_F(HistoryOfRuns, LivesWhereGivenElseInTheStateFolderElseARunSaysItIsNotRecorded) {
    // Copies the value, because the pointer from getenv may no longer be valid once the variable
    // is set again. An unset variable stays distinct from an empty one, so it can be put back as
    // it was.
    const auto keep = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
    const std::optional<std::string> state = keep("XDG_STATE_HOME");
    const std::optional<std::string> home = keep("HOME");
    const auto set = [](const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    };
    struct Case {
        std::optional<std::string> State;
        std::optional<std::string> Home;
        std::string Given;
        std::string Path;
        std::string Problem;
    };
    // A usable XDG_STATE_HOME gets "/bootload/history.sqlite" appended, while HOME gets
    // "/.local/state" in between. The last case shows that a given file needs neither variable and
    // is returned unchanged, even when relative.
    for (const Case& c : {
             Case{"/var/state", "/home/op", "", "/var/state/bootload/history.sqlite", ""},
             Case{"relative/state", "/home/op", "", "/home/op/.local/state/bootload/history.sqlite", ""},
             Case{std::nullopt, "/home/op", "", "/home/op/.local/state/bootload/history.sqlite", ""},
             Case{std::nullopt, std::nullopt, "", "", "neither XDG_STATE_HOME nor HOME is set"},
             Case{std::nullopt, std::nullopt, "runs.sqlite", "runs.sqlite", ""},
         }) {
        // One of the two is empty in each case, so the trace shows either the expected path or the
        // expected problem.
        SCOPED_TRACE(c.Path + c.Problem);
        set("XDG_STATE_HOME", c.State);
        set("HOME", c.Home);
        // The environment is read during this call, so both variables have to be set before it.
        // They are restored after the loop because they belong to the whole test process.
        const HistoryPlace place = HistoryPlaceOf(c.Given);
        EXPECT_EQ(place.Path, c.Path);
        EXPECT_EQ(place.Problem, c.Problem);
    }
    set("XDG_STATE_HOME", state);
    set("HOME", home);

    // Nothing is sent after the stop, so nothing needs to answer.
    const std::atomic<bool> stop{true};
    RunRequest request = Request({"127.0.50.14"}, 6234);
    request.Steps = std::span<const StepId>(UpdateSteps).subspan(0, 1);
    request.Client.Stop = &stop;
    // The empty path comes with its reason, as HistoryPlaceOf returns them when neither variable
    // is set. The run puts that reason into its warning.
    request.History = {"", "version", "9.8.7.6", "neither XDG_STATE_HOME nor HOME is set"};
    Warnings warnings;
    const RunResult run = update::Run(request, warnings);
    // The missing history does not stop the run: the controller still gets its result.
    EXPECT_EQ(run.Controllers.size(), 1u);
    ASSERT_EQ(warnings.Texts.size(), 1u);
    EXPECT_EQ(warnings.Texts[0], "history: neither XDG_STATE_HOME nor HOME is set; this run is not recorded");
}

}  // namespace
}  // namespace bootload::update
