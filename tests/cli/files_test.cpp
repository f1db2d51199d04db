// The files around a run as an operator meets them: output files at paths
// that hold something other than a regular file (a FIFO, a character device,
// links), descriptors already held when a run begins, and names with control
// characters in the log file's header and on standard error.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "tests/support/RunProgram.h"
#include "tests/support/TempDir.h"
#include "tools/process/SimProcess.h"

namespace bootload::testing {
namespace {

#ifndef _WIN32

namespace fs = std::filesystem;

const std::string kBlink = std::string(BOOTLOAD_SOURCE_DIR) + "/firmware/samples/blink.hex";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A control character other than the line feeds that end lines.
bool HasRawControl(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return (b < 0x20 && c != '\n') || b == 0x7F;
    });
}

// The other end of a FIFO: reads what a program writes into it, in a thread
// of its own, until the writer closes it. It holds the FIFO open from the
// start, so that it ends also when no writer ever came (or the FIFO was
// replaced by a file).
class FifoReader {
public:
    explicit FifoReader(const std::string& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK)), thread_([this] { Read(); }) {}
    ~FifoReader() {
        if (thread_.joinable()) Finish();
    }
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;

    // What came, once the writer has gone (or, when none came, nothing).
    std::string Finish() {
        finishing_ = true;
        thread_.join();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        return text_;
    }

private:
    void Read() {
        if (fd_ < 0) return;
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            const int ready = ::poll(&p, 1, 100);
            if (ready == 0) {
                if (finishing_) return;  // the program has ended and nothing more came
                continue;
            }
            char buf[4096];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) {
                text_.append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EAGAIN) {
                return;  // the writer has closed it
            }
        }
    }

    int fd_;
    std::string text_;
    std::atomic<bool> finishing_{false};
    std::thread thread_;
};

// --- output files at paths of every kind --------------------------------------

enum class PathKind { Missing, Regular, LinkToFile, Fifo, CharacterDevice, LinkToCharacterDevice };

struct PathCase {
    const char* Name;
    PathKind Kind;
};
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.Name; }

class OutputPaths : public TempDir, public ::testing::WithParamInterface<PathCase> {
protected:
    // Puts the case's kind of thing at dir/out.txt; the path to name on the
    // command line (a character device of the test's own, where the test may
    // make one: never the system's /dev/null itself, which a fault would
    // replace when the tests run as root).
    std::string Prepare(PathKind kind) {
        std::string out = Path("out.txt");
        std::error_code ec;
        fs::remove(out, ec);
        fs::remove(Path("kept.txt"), ec);
        switch (kind) {
            case PathKind::Missing:
                break;
            case PathKind::Regular:
                Write("out.txt", "old\n");
                fs::permissions(out, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
                break;
            case PathKind::LinkToFile:
                fs::create_symlink(Write("kept.txt", "kept\n"), out);
                break;
            case PathKind::Fifo:
                EXPECT_EQ(::mkfifo(out.c_str(), 0600), 0);
                break;
            case PathKind::CharacterDevice:
                if (::mknod(out.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) break;  // a null device of our own
                if (::geteuid() != 0) return "/dev/null";                             // which a user cannot replace
                return {};
            case PathKind::LinkToCharacterDevice:
                fs::create_symlink("/dev/null", out);
                break;
        }
        return out;
    }

    // Names in the folder other than the firmware's: no temporary file may stay behind.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Whatever stands at the path of --failed or --hosts-out, the list reaches
// it: a missing or regular file (or a link, which is replaced) becomes the
// new file, whole; a FIFO or a character device (or a link to one) is
// written in place and stays what it was.
TEST_P(OutputPaths, TheListReachesThePathAndWhatWasThereStaysOfItsKind) {
    const PathCase& c = GetParam();
    SimProcess sim({"--bind", "127.0.62.2", "--port", "0"});
    struct Option {
        const char* Name;
        std::vector<std::string> Args;  // the path follows them, then Tail
        std::vector<std::string> Tail;
        int Exit;
        std::string Text;  // what the path must receive
    };
    const std::vector<std::string> client{"--bind", "127.0.0.1", "--port", std::to_string(sim.Port())};
    const Option options[] = {
        // The simulator's flash is erased: the verify fails, and the list names it.
        {"--failed",
         {"--local-port", "0", "--ip", sim.Address(), "--failed"},
         {"verify", kBlink},
         1,
         sim.Address() + "\n"},
        {"--hosts-out",
         {"scan", sim.Address(), "--hosts-out"},
         {},
         0,
         "# bootload scan: 1 of 1 addresses answered\n" + sim.Address() + "  # bootloader 1.2\n"},
    };
    for (const Option& o : options) {
        SCOPED_TRACE(o.Name);
        const std::string path = Prepare(c.Kind);
        if (path.empty()) GTEST_SKIP() << "no character device can be made here, and /dev/null is not to be risked";
        const std::vector<std::string> before = Names();
        std::vector<std::string> args = client;
        args.insert(args.end(), o.Args.begin(), o.Args.end());
        args.push_back(path);
        args.insert(args.end(), o.Tail.begin(), o.Tail.end());

        std::unique_ptr<FifoReader> reader;
        if (c.Kind == PathKind::Fifo) reader = std::make_unique<FifoReader>(path);
        const RunResult r = RunProgram("bootload", args);
        EXPECT_EQ(r.Exit, o.Exit) << r.Err;

        const fs::file_status self = fs::symlink_status(path);
        switch (c.Kind) {
            case PathKind::Missing:
            case PathKind::Regular:
            case PathKind::LinkToFile:
                EXPECT_TRUE(fs::is_regular_file(self));
                EXPECT_EQ(ReadFileText(path), o.Text);
                break;
            case PathKind::Fifo:
                EXPECT_EQ(reader->Finish(), o.Text);
                EXPECT_TRUE(fs::is_fifo(self));
                break;
            case PathKind::CharacterDevice:
                EXPECT_TRUE(fs::is_character_file(self));
                break;
            case PathKind::LinkToCharacterDevice:
                ASSERT_TRUE(fs::is_symlink(self));
                EXPECT_EQ(fs::read_symlink(path), "/dev/null");
                break;
        }
        EXPECT_TRUE(fs::is_character_file(fs::symlink_status("/dev/null")));
        if (c.Kind == PathKind::Regular) {  // the replacement keeps the permissions of the file it replaced
            EXPECT_EQ(self.permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        }
        if (c.Kind == PathKind::LinkToFile) {
            EXPECT_EQ(ReadFileText(Path("kept.txt")), "kept\n");
        }
        std::vector<std::string> after = Names();
        if (c.Kind == PathKind::Missing) std::erase(after, "out.txt");
        EXPECT_EQ(after, before) << "a temporary file was left behind";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, OutputPaths,
                         ::testing::Values(PathCase{"Missing", PathKind::Missing},
                                           PathCase{"Regular", PathKind::Regular},
                                           PathCase{"LinkToFile", PathKind::LinkToFile},
                                           PathCase{"FifoWithAReader", PathKind::Fifo},
                                           PathCase{"CharacterDevice", PathKind::CharacterDevice},
                                           PathCase{"LinkToCharacterDevice", PathKind::LinkToCharacterDevice}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A block device or a socket at the path is no file to write: refused before
// anything is sent, and left as it was.
TEST_F(TempDir, AnOutputPathThatIsASocketIsRefusedBeforeTheRun) {
    const std::string path = Path("out.sock");
    const int listener = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un name{};
    name.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof name.sun_path);
    path.copy(name.sun_path, path.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&name), sizeof name), 0);
    const RunResult r = RunProgram(
        "bootload", {"--bind", "127.0.0.1", "--local-port", "0", "--ip", "127.0.62.9", "--failed", path, "version"});
    EXPECT_EQ(r.Exit, 2);
    EXPECT_EQ(r.Err, "bootload: " + path + ": is a socket, not a file\n");
    EXPECT_TRUE(fs::is_socket(fs::symlink_status(path)));
    ::close(listener);
}

// --- descriptors held before the run -------------------------------------------

// Runs bootload under a shell that first lowers the limit of open files to
// limit and holds the descriptors 3 to last open.
RunResult RunHoldingDescriptors(int limit, int last, const std::vector<std::string>& args) {
    const std::string script = "ulimit -n " + std::to_string(limit) + " || exit 99; for fd in $(seq 3 " +
                               std::to_string(last) + "); do eval \"exec $fd</dev/null\" || exit 98; done; exec \"$@\"";
    std::vector<std::string> all{"/bin/bash", "-c", script, "bash", BinPath("bootload")};
    all.insert(all.end(), args.begin(), args.end());
    return RunCommand(all);
}

// With 30 descriptors held and a limit of 64, 34 controllers do not all fit
// at once: each controller is still asked (fewer at once, said once), in
// either pacing; with every descriptor held, each controller fails with
// why, and none of that is a bind failure (exit 3).
TEST(Descriptors, HeldBeforeTheRunLeaveFewerAtOnceAndNeverABindFailure) {
    SimProcess sim({"--bind", "127.0.63.2", "--port", "0", "--controllers", "34"});
    std::vector<std::string> hosts;
    for (int k = 2; k < 36; ++k) hosts.push_back("127.0.63." + std::to_string(k));
    const std::string list = (fs::temp_directory_path() / ("bootload-fd-hosts-" + ProcessTag() + ".txt")).string();
    {
        std::ofstream out(list);
        for (const std::string& h : hosts) out << h << "\n";
    }
    const std::vector<std::string> common{"--bind",  "127.0.0.1", "--port",      std::to_string(sim.Port()),
                                          "--hosts", list,        "--no-history"};
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast" : "paced");
        std::vector<std::string> args = common;
        if (fast) args.emplace_back("--fast");
        args.insert(args.end(), {"--parallel", "34", "--json", "version"});
        const RunResult r = RunHoldingDescriptors(64, 32, args);
        EXPECT_EQ(r.Exit, 0) << r.Err;
        EXPECT_TRUE(Contains(r.Err, "instead of 34: this process may open 64 files (ulimit -n)")) << r.Err;
        EXPECT_EQ(Lines(r.Err).size(), 1u) << r.Err;  // said once
        const std::string summary = Lines(r.Out).empty() ? "" : Lines(r.Out).back();
        for (const std::string& h : hosts) EXPECT_TRUE(Contains(summary, "\"address\":\"" + h + "\"")) << h;
        EXPECT_FALSE(Contains(summary, "\"ok\":false")) << summary;
    }

    // Nothing free at all once the log file is open (one descriptor is left
    // for the program's loading): the clients cannot be made. (Not with the
    // sanitizers: their runtimes need descriptors of their own, and report
    // nonsense without them.)
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    const std::string log = list + ".log";
    const RunResult none = RunHoldingDescriptors(24, 22,
                                                 {"--bind", "127.0.0.1", "--port", std::to_string(sim.Port()), "--ip",
                                                  hosts[0], "--ip", hosts[1], "--no-history", "--log", log, "version"});
    EXPECT_EQ(none.Exit, 1) << none.Err;
    EXPECT_TRUE(Contains(ReadFileText(log), "no socket could be opened")) << ReadFileText(log);
    for (const std::string& h : {hosts[0], hosts[1]}) {
        EXPECT_TRUE(Contains(none.Err, "bootload: " + h + ": no socket could be opened: Socket Error # 24 "))
            << none.Err;
        EXPECT_TRUE(Contains(none.Out, h + " ")) << none.Out;
    }
    EXPECT_FALSE(Contains(none.Err, "bind")) << none.Err;
    std::error_code ec;
    fs::remove(log, ec);
#endif
    std::error_code removed;
    fs::remove(list, removed);
}

// --- control characters in names ---------------------------------------------------

// A name with a line feed and an ESC in it forges no line of the log file
// and drives no terminal: the header shows it escaped, once in the command
// line and once as the file.
TEST_F(TempDir, AFileNameWithControlCharactersIsEscapedInTheLogHeader) {
    SimProcess sim({"--bind", "127.0.64.2", "--port", "0"});
    const std::string file = Write("fw\nbootload 2.0.0.1: forged\x1b[2J.hex", ReadFileText(kBlink));
    const std::string log = Path("run.log");
    const RunResult u =
        RunProgram("bootload", {"--bind", "127.0.0.1", "--local-port", "0", "--ip", sim.Address(), "--port",
                                std::to_string(sim.Port()), "--fast", "--no-history", "--log", log, "update", file});
    ASSERT_EQ(u.Exit, 0) << u.Err;
    const std::string text = ReadFileText(log);
    EXPECT_FALSE(HasRawControl(text)) << text;
    const std::vector<std::string> lines = Lines(text);
    const auto header = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return Contains(l, " update ") && Contains(l, "; file ");
    });
    ASSERT_NE(header, lines.end()) << text;
    const std::string shown = dir.string() + "/fw\\x0Abootload 2.0.0.1: forged\\x1B[2J.hex";
    EXPECT_TRUE(Contains(*header, "update \"" + shown + "\"; file " + shown + ": 190 lines")) << *header;
    for (const std::string& line : lines) EXPECT_FALSE(Contains(line, "forged") && line != *header) << line;
}

struct ControlCase {
    const char* Name;
    std::vector<std::string> Args;  // "{dir}" stands for the test's folder
    int Exit;
    const char* Shows;  // on standard error, "{dir}" filled in
};
void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.Name; }

class ControlCharacters : public TempDir, public ::testing::WithParamInterface<ControlCase> {};

// Every message on standard error that quotes text from outside (a verb, a
// file name, an option's value) shows its control characters as escapes and
// keeps Chinese as it is: each line is one of the program's own.
TEST_P(ControlCharacters, AreEscapedInEveryMessageOnStandardError) {
    const ControlCase& c = GetParam();
    Write("cut\x1b]0;owned\x07.hex", ":020000041D00DD\n:0400000001020304F2\n");  // no end-of-file record
    const auto fill = [&](std::string text) {
        for (std::size_t p; (p = text.find("{dir}")) != std::string::npos;) text.replace(p, 5, dir.string());
        return text;
    };
    std::vector<std::string> args;
    for (const std::string& a : c.Args) args.push_back(fill(a));
    const RunResult r = RunProgram("bootload", args);
    EXPECT_EQ(r.Exit, c.Exit) << r.Err;
    EXPECT_FALSE(HasRawControl(r.Err)) << r.Err;
    EXPECT_TRUE(Contains(r.Err, fill(c.Shows))) << r.Err;
    for (const std::string& line : Lines(r.Err)) EXPECT_EQ(line.rfind("bootload: ", 0), 0u) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ControlCharacters,
    ::testing::Values(
        ControlCase{
            "UnknownVerb", {"fl\x1b[2Jash\nbootload: ok"}, 2, "unknown verb \"fl\\x1B[2Jash\\x0Abootload: ok\""},
        ControlCase{"FileInAWarning",
                    {"info", "{dir}/cut\x1b]0;owned\x07.hex"},
                    0,
                    "{dir}/cut\\x1B]0;owned\\x07.hex: no end-of-file record"},
        ControlCase{"BindAddress",
                    {"--bind", "127.0.0.1\n\x1b[31m", "--ip", "127.0.64.9", "--no-history", "version"},
                    3,
                    "Invalid local address \"127.0.0.1\\x0A\\x1B[31m\""},
        ControlCase{"OutputFileName",
                    {"--ip", "127.0.64.9", "--failed", "{dir}/无\x1b/again.txt", "version"},
                    2,
                    "{dir}/无\\x1B/again.txt: the folder {dir}/无\\x1B does not exist"},
        ControlCase{
            "OptionValue", {"--retries", "3\x1b[1m", "version"}, 2, "--retries: 3\\x1B[1m is not a whole number"}),
    [](const auto& info) { return std::string(info.param.Name); });

#endif

}  // namespace
}  // namespace bootload::testing
