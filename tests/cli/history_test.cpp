// The history as the command line keeps and shows it: every device verb
// recorded (two processes at once included), the default place, a history
// that cannot be written only warned of, and `bootload history` with its
// order, HOST and --since filters and JSON Lines.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/RunProgram.h"
#include "tests/support/TempDir.h"
#include "tools/process/SimProcess.h"
#include "update/History.h"
#include "update/Sha256.h"

namespace bootload::testing {
namespace {

namespace fs = std::filesystem;

// The absolute source folder comes from the build, so the tests may run from any folder. Two tests
// expect 190 recorded lines for this sample and have to follow if it changes.
const std::string kBlink = std::string(BOOTLOAD_SOURCE_DIR) + "/firmware/samples/blink.hex";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Arguments that reach one simulator over loopback. Local port 0 lets the system choose a free
// port, so two programs running at once do not compete for one. The simulator was started on port
// 0 too, hence the question for its real port. The tail comes last and holds further options, the
// verb and its file.
std::vector<std::string> Device(const SimProcess& sim, std::initializer_list<std::string> tail) {
    std::vector<std::string> a{"--bind",      "127.0.0.1", "--local-port",
                               "0",           "--fast",    "--ip",
                               sim.Address(), "--port",    std::to_string(sim.Port())};
    a.insert(a.end(), tail);
    return a;
}

// parse throws on a line that is not JSON, so a plain message in the output fails the test instead
// of being skipped.
std::vector<nlohmann::json> JsonLines(const std::string& out) {
    std::vector<nlohmann::json> lines;
    for (const std::string& line : Lines(out)) lines.push_back(nlohmann::json::parse(line));
    return lines;
}

class CliHistory : public TempDir {};

// Both programs write to one database file at the same time, each for a controller of its own, and
// all four runs must be found in it afterwards.
TEST_F(CliHistory, TwoProcessesAtOnceAreBothRecorded) {
    SimProcess a({"--bind", "127.0.51.2", "--port", "0"});
    SimProcess b({"--bind", "127.0.51.3", "--port", "0"});
    const std::string file = Path("history.sqlite");
    RunResult ra;
    RunResult rb;
    {
        // The threads join at the end of this block, so ra and rb are complete before they are
        // read below. Each thread writes to its own result alone, and no lock is needed.
        std::jthread first([&] {
            ra = RunProgram("bootload", Device(a, {"--history", file, "update", kBlink}));
            // The second run replaces the first one's result, but just after a success: a failed
            // update keeps its exit code and error text for the assertion below.
            if (ra.Exit == 0) ra = RunProgram("bootload", Device(a, {"--history", file, "version"}));
        });
        std::jthread second([&] {
            rb = RunProgram("bootload", Device(b, {"--history", file, "update", kBlink}));
            if (rb.Exit == 0) rb = RunProgram("bootload", Device(b, {"--history", file, "version"}));
        });
    }
    ASSERT_EQ(ra.Exit, 0) << ra.Err;
    ASSERT_EQ(rb.Exit, 0) << rb.Err;
    // A run that cannot be recorded still exits with 0 and just warns, so the exit codes alone
    // would not show a lost row.
    EXPECT_EQ(ra.Err + rb.Err, "");

    const RunResult listed = RunProgram("bootload", {"--history", file, "history", "--json"});
    ASSERT_EQ(listed.Exit, 0) << listed.Err;
    const std::vector<nlohmann::json> lines = JsonLines(listed.Out);
    ASSERT_EQ(lines.size(), 6u) << listed.Out;  // four runs, then the last good firmware of both
    // How the two programs' runs interleave is not fixed, so each row is judged by its own verb
    // and not by its place.
    for (std::size_t i = 0; i < 4; ++i) {
        const nlohmann::json& row = lines[i];
        EXPECT_EQ(row["event"], "history");
        EXPECT_EQ(row["result"], "ok");
        EXPECT_EQ(row["tool_version"], BOOTLOAD_FILE_VERSION);
        EXPECT_EQ(row["version"], "1.2");
        if (row["verb"] == "update") {
            EXPECT_EQ(row["file"], fs::absolute(kBlink).string());
            EXPECT_EQ(row["lines"], 190);
            EXPECT_EQ(row["file_size"], fs::file_size(kBlink));
            EXPECT_EQ(row["sha256"].get<std::string>().size(), 64u);
        } else {
            EXPECT_EQ(row["verb"], "version");
            EXPECT_TRUE(row["file"].is_null());
        }
        if (i > 0) {
            // The times are UTC text of one fixed width, so comparing them as text orders them in
            // time. Equal times are allowed, as two runs may end in the same instant.
            EXPECT_LE(row["time"].get<std::string>(), lines[i - 1]["time"].get<std::string>());
        }
    }
    // version takes no file, so the last good firmware of either controller is that of its update,
    // though its version run came later.
    for (std::size_t i = 4; i < 6; ++i) {
        EXPECT_EQ(lines[i]["event"], "last_good");
        EXPECT_EQ(lines[i]["verb"], "update");
        EXPECT_EQ(lines[i]["file"], fs::absolute(kBlink).string());
    }
}

// A firmware file that can be read only once (a FIFO) is read once: the
// run goes on after its load, and the history's SHA-256 and size are those
// of the bytes loaded.
TEST_F(CliHistory, TheRecordedDigestIsThatOfTheBytesLoadedFromAFifo) {
    SimProcess sim({"--bind", "127.0.51.6", "--port", "0"});
    const std::string fifo = Path("fw.hex");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Read from the regular file beforehand, to have the expected bytes without touching the FIFO.
    const std::string bytes = ReadFileText(kBlink);
    // Set by the test and read by the writer thread, hence atomic.
    std::atomic<bool> ended{false};
    std::jthread writer([&] {
        // The open waits until the program opens the FIFO for reading. One write may take just a
        // part of the text, so the loop goes on from done. The close is what gives the reader its
        // end of file.
        const auto put = [&](const std::string& text) {
            const int fd = ::open(fifo.c_str(), O_WRONLY);
            if (fd < 0) return;
            for (std::size_t done = 0; done < text.size();) {
                const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            ::close(fd);
        };
        put(bytes);
        // A second opening of the FIFO would wait for a writer for ever: stand
        // in for one with other bytes, so that such a fault ends the run and shows.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!ended && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        while (!ended) {
            // With O_NONBLOCK the open fails at once when nobody reads, instead of waiting. The
            // loop thus keeps looking at ended, and the join below can return.
            if (const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) {
                [[maybe_unused]] const auto n = ::write(fd, "other\n", 6);
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const std::string file = Path("history.sqlite");
    const RunResult r = RunProgram("bootload", Device(sim, {"--history", file, "update", fifo}));
    // Has to come before the join, as the writer's loops run until they see it.
    ended = true;
    writer.join();
    ASSERT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(r.Err, "");

    const RunResult listed = RunProgram("bootload", {"--history", file, "history", "--json"});
    ASSERT_EQ(listed.Exit, 0) << listed.Err;
    update::Sha256 hash;
    // The expected digest is computed here from the sample's bytes, not taken from the program's
    // output.
    hash.Add({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    // The run's own row comes first and the last good firmware after it. at(0) throws if nothing
    // was listed.
    const nlohmann::json row = JsonLines(listed.Out).at(0);
    EXPECT_EQ(row["sha256"], update::HexDigest(hash.Finish()));
    EXPECT_EQ(row["file_size"], bytes.size());
    EXPECT_EQ(row["lines"], 190);
}

// Each run against a history it cannot write warns once on standard error
// and ends as it would have.
TEST_F(CliHistory, AHistoryThatCannotBeWrittenIsAWarningAndTheExitStatusStays) {
    SimProcess sim({"--bind", "127.0.51.4", "--port", "0"});
    // A folder under the database's name exists but cannot be opened as a file, a different
    // failure from that of a file with the wrong content.
    fs::create_directories(Path("folder.sqlite"));
    struct Case {
        const char* Name;
        std::string File;
        const char* Says;
    };
    // The 4096 bytes of 'x' do not begin as an SQLite file must, so it opens but is refused as a
    // database.
    for (const Case& c : {Case{"junk", Write("junk.sqlite", std::string(4096, 'x')), "file is not a database"},
                          Case{"folder", Path("folder.sqlite"), "unable to open database file"}}) {
        SCOPED_TRACE(c.Name);
        const std::string warning =
            std::string("bootload: history: ") + c.File + ": " + c.Says + "; this run is not recorded\n";
        RunResult r = RunProgram("bootload", Device(sim, {"--history", c.File, "update", kBlink}));
        EXPECT_EQ(r.Exit, 0);
        // The whole of standard error is compared: one warning for the run, and nothing else.
        EXPECT_EQ(r.Err, warning);
        r = RunProgram("bootload", {"--bind", "127.0.0.1", "--local-port", "0", "--ip", "127.0.51.9", "--history",
                                    c.File, "version"});
        EXPECT_EQ(r.Exit, 1);  // nobody answers there
        // This run also fails for want of an answer and may say so, so the warning is just looked
        // for within the text. The exit code stays that of the failed step.
        EXPECT_TRUE(Contains(r.Err, warning)) << r.Err;
    }
}

TEST_F(CliHistory, TheDefaultPlaceIsTheStateFolderAndNoHistoryRecordsNothing) {
    SimProcess sim({"--bind", "127.0.51.5", "--port", "0"});
    const std::string state = Path("state");
    ASSERT_EQ(setenv("XDG_STATE_HOME", state.c_str(), 1), 0);  // the programs run below inherit it
    const std::string file = state + "/bootload/history.sqlite";
    // Goes first, while no history exists yet: after a recorded run the file would be there and
    // the check below could prove nothing.
    EXPECT_EQ(RunProgram("bootload", Device(sim, {"--no-history", "version"})).Exit, 0);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(RunProgram("bootload", {"history"}).Out, "no history yet (" + file + ")\n");
    RunResult r = RunProgram("bootload", Device(sim, {"version"}));
    EXPECT_EQ(r.Exit, 0) << r.Err;
    // Neither the state folder nor the one within it was made by the test, so the program has to
    // create both.
    EXPECT_TRUE(fs::exists(file));
    r = RunProgram("bootload", {"history", "--json"});
    // One line means that the run with --no-history left no row, and that version, which loads no
    // file, adds no last good firmware.
    EXPECT_EQ(JsonLines(r.Out).size(), 1u) << r.Out;
}

TEST_F(CliHistory, ListsNewestFirstForTheHostsAskedSinceADate) {
    const std::string file = Path("history.sqlite");
    {
        // The block closes the database before the program opens it to list the rows.
        update::History history(file, update::History::Access::Write);
        // Builds rows with fixed times, so that the order and the --since limits can be checked
        // exactly. One attempt and 1.5 seconds are the same for all.
        const auto row = [](const char* time, const char* controller, const char* verb, const char* result,
                            bool withFile) {
            update::HistoryRow r;
            r.Time = time;
            r.Controller = controller;
            r.ToolVersion = "2.0.0.1";
            r.Verb = verb;
            r.Result = result;
            r.Attempts = 1;
            r.Seconds = 1.5;
            // Without a file, File stays unset and the JSON shows null for it. The values given
            // here come back below: 1708 as the crc, and the start of the digest in the table.
            if (withFile)
                r.File = update::HistoryFile{"/fw/app.hex",
                                             100,
                                             7,
                                             0x9D000000,
                                             64,
                                             1708,
                                             29529,
                                             "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"};
            return r;
        };
        // Two rows of one call share their time, so the full list has to show that time twice.
        history.Record({row("2026-12-01T10:00:00.000Z", "127.0.0.2", "update", "ok", true),
                        row("2026-12-01T10:00:00.000Z", "127.0.0.3", "update", "failed", true)});
        history.Record({row("2026-12-10T10:00:00.000Z", "127.0.0.3", "version", "ok", false)});
        history.Record({row("2026-12-12T10:00:00.000Z", "127.0.0.2", "erase", "interrupted", false)});
    }
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        std::vector<std::string> Times;  // of the rows listed, as the table shows them
    };
    for (const Case& c : {
             Case{"all",
                  {},
                  {"2026-12-12T10:00:00Z", "2026-12-10T10:00:00Z", "2026-12-01T10:00:00Z", "2026-12-01T10:00:00Z"}},
             Case{"since a date", {"--since", "2026-12-10"}, {"2026-12-12T10:00:00Z", "2026-12-10T10:00:00Z"}},
             Case{"since a time",
                  {"--since", "2026-12-10T11:00+01:00"},
                  {"2026-12-12T10:00:00Z", "2026-12-10T10:00:00Z"}},
             Case{"one host", {"127.0.0.3"}, {"2026-12-10T10:00:00Z", "2026-12-01T10:00:00Z"}},
             Case{"one host written otherwise", {"127.0.0.002", "--since", "2026-12-02"}, {"2026-12-12T10:00:00Z"}},
         }) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> args{"--history", file, "history"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        const RunResult r = RunProgram("bootload", args);
        ASSERT_EQ(r.Exit, 0) << r.Err;
        const std::vector<std::string> lines = Lines(r.Out);
        ASSERT_GE(lines.size(), c.Times.size() + 1);
        EXPECT_EQ(lines[0].rfind("time ", 0), 0u) << lines[0];
        // The first 20 characters are the time down to the second with its Z; the table drops the
        // milliseconds the rows were recorded with.
        for (std::size_t i = 0; i < c.Times.size(); ++i) EXPECT_EQ(lines[1 + i].substr(0, 20), c.Times[i]);
        // The empty line must follow the last expected row directly, so a row too many fails here.
        EXPECT_EQ(lines[1 + c.Times.size()], "");
        EXPECT_EQ(lines[2 + c.Times.size()], "last good firmware per controller:");
    }
    // The last good firmware: only .2's update (.3's failed, its version took no file).
    RunResult r = RunProgram("bootload", {"--history", file, "history"});
    const std::vector<std::string> lines = Lines(r.Out);
    // The nine are the column names, four rows, an empty line, the second heading, its column
    // names and one controller.
    ASSERT_EQ(lines.size(), 9u) << r.Out;
    EXPECT_EQ(lines[7].substr(0, 40), "address    file     sha256        crc   ");
    // The table shows the file's name without its folder and the first 12 digits of the digest.
    EXPECT_EQ(lines[8], "127.0.0.2  app.hex  0123456789ab  1708  2026-12-01T10:00:00Z");

    r = RunProgram("bootload", {"--history", file, "history", "127.0.0.3", "--json"});
    ASSERT_EQ(r.Exit, 0) << r.Err;
    const std::vector<nlohmann::json> json = JsonLines(r.Out);
    ASSERT_EQ(json.size(), 2u);
    EXPECT_EQ(json[1]["verb"], "update");
    EXPECT_EQ(json[1]["result"], "failed");
    for (const char* field :
         {"event", "time", "controller", "tool_version", "verb", "file", "file_size", "lines", "start", "size", "crc",
          "crc2", "sha256", "result", "step", "reason", "attempts", "seconds", "version"})
        EXPECT_TRUE(json[1].contains(field)) << field;
    EXPECT_EQ(json[1]["crc"], 1708);
    EXPECT_EQ(json[1]["start"], 0x9D000000u);
    EXPECT_TRUE(json[0]["file"].is_null());
}

TEST_F(CliHistory, UsageErrorsNameTheOption) {
    struct Case {
        std::vector<std::string> Args;
        const char* ErrHas;
    };
    // 2026-02-30 has the form of a date but names no day, so the form alone does not pass. An
    // option that a verb cannot use is refused as well, not ignored.
    for (const Case& c : {
             Case{{"history", "--since", "2026-02-30"}, "--since 2026-02-30: not a date"},
             Case{{"history", "--since", "yesterday"}, "--since yesterday"},
             Case{{"--no-history", "history"}, "--no-history does not apply to history"},
             Case{{"--history", "h.sqlite", "--no-history", "version"}, "--no-history"},
             Case{{"--history", "h.sqlite", "info", kBlink}, "--history does not apply to info"},
             Case{{"--history", "h.sqlite", "history", "not an address!"}, "not an IPv4 address or host name"},
         }) {
        SCOPED_TRACE(c.ErrHas);
        const RunResult r = RunProgram("bootload", c.Args);
        // The same code 2 that the verbs' help gives for a usage error.
        EXPECT_EQ(r.Exit, 2);
        EXPECT_TRUE(Contains(r.Err, c.ErrHas)) << r.Err;
    }
    // A missing history is no error.
    const RunResult r = RunProgram("bootload", {"--history", Path("none.sqlite"), "history"});
    EXPECT_EQ(r.Exit, 0);
    EXPECT_EQ(r.Out, "no history yet (" + Path("none.sqlite") + ")\n");
}

}  // namespace
}  // namespace bootload::testing
