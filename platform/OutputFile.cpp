#include "platform/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

namespace bootload {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
int OpenNew(const fs::path& p) {
    return _wopen(p.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
int OpenInPlace(const fs::path& p) { return _wopen(p.c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT); }
bool IsWritable(const fs::path& p) { return _waccess(p.c_str(), 2) == 0; }
long WriteSome(int fd, const char* data, std::size_t size) {
    return _write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, std::size_t{1} << 30)));
}
bool Sync(int fd) { return _commit(fd) == 0; }
int CloseFile(int fd) { return _close(fd); }
unsigned ProcessId() { return static_cast<unsigned>(_getpid()); }
// Whatever answers to a write in place (NUL, CON) is a device there.
bool StillInPlace(int) { return true; }
#else
// Made here, by this process: an existing name (a link included) is refused.
int OpenNew(const fs::path& p) { return ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666); }
int OpenInPlace(const fs::path& p) { return ::open(p.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC); }
bool IsWritable(const fs::path& p) { return ::access(p.c_str(), W_OK) == 0; }
long WriteSome(int fd, const char* data, std::size_t size) { return static_cast<long>(::write(fd, data, size)); }
bool Sync(int fd) { return ::fsync(fd) == 0; }
int CloseFile(int fd) { return ::close(fd); }
unsigned ProcessId() { return static_cast<unsigned>(::getpid()); }
// What was opened is still a FIFO or a character device (the path was not
// changed into a regular file between the look and the open).
bool StillInPlace(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode));
}
#endif

std::string SystemText(int error) { return std::strerror(error); }

fs::path FolderOf(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

// A name beside path for a file of this process's own: ".NAME.PID.N.tmp".
fs::path TemporaryBeside(const fs::path& path) {
    static std::atomic<unsigned> counter{0};
    std::string name(1, '.');
    name.append(path.filename().string());
    name.append(1, '.').append(std::to_string(ProcessId()));
    name.append(1, '.').append(std::to_string(counter++));
    name.append(".tmp");
    return FolderOf(path) / name;
}

// A new file beside path, opened for writing (its name in temp); -1 with
// errno set when none can be made.
int CreateBeside(const fs::path& path, fs::path& temp) {
    for (;;) {
        temp = TemporaryBeside(path);
        const int fd = OpenNew(temp);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
}

// Writes all of text to fd and closes it; 0 when all of it was handed over,
// else the error. sync: forced to the disk as well.
int WriteAndClose(int fd, const std::string& text, bool sync) {
    int error = 0;
    for (std::size_t done = 0; done < text.size() && error == 0;) {
        const long n = WriteSome(fd, text.data() + done, text.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR)
            error = errno;
        else if (n == 0)
            error = EIO;
    }
    if (error == 0 && sync && !Sync(fd)) error = errno;
    if (CloseFile(fd) != 0 && error == 0) error = errno;
    return error;
}

// What is at the path, and what becomes of it.
enum class PlaceKind {
    New,      // nothing, or a link that is replaced: the new file takes the place
    File,     // a regular file: replaced, keeping its permissions
    InPlace,  // a FIFO or a character device, or a link to one: written as it is
};
struct Place {
    PlaceKind Kind = PlaceKind::New;
    fs::perms Permissions = fs::perms::unknown;
    std::string Problem;  // why the path cannot take the file; empty when it can
};

Place Examine(const fs::path& p) {
    Place place;
    if (p.empty()) {
        place.Problem = "no file name";
        return place;
    }
    std::error_code ec;
    const fs::path folder = FolderOf(p);
    if (!fs::is_directory(folder, ec)) {
        place.Problem = "the folder " + folder.string() + " does not exist";
        return place;
    }
    const fs::file_status self = fs::symlink_status(p, ec);
    const fs::file_status target = fs::is_symlink(self) ? fs::status(p, ec) : self;
    const bool inPlace = fs::is_fifo(target) || fs::is_character_file(target);
    if (fs::is_symlink(self)) {
        if (inPlace) place.Kind = PlaceKind::InPlace;
    } else if (fs::is_regular_file(self)) {
        place.Kind = PlaceKind::File;
        place.Permissions = self.permissions();
    } else if (inPlace) {
        place.Kind = PlaceKind::InPlace;
    } else if (fs::is_directory(self)) {
        place.Problem = "is a folder";
    } else if (fs::is_block_file(self)) {
        place.Problem = "is a block device, not a file";
    } else if (fs::is_socket(self)) {
        place.Problem = "is a socket, not a file";
    } else if (fs::exists(self)) {
        place.Problem = "is not a file";
    }
    return place;
}

// Writes text into the FIFO or device at p; empty when written, else why
// not. false in handled when p turned out to be no such thing after all.
std::string WriteInPlace(const fs::path& p, const std::string& text, bool& handled) {
    handled = true;
    const int fd = OpenInPlace(p);
    if (fd < 0) return "cannot be written (" + SystemText(errno) + ")";
    if (!StillInPlace(fd)) {
        CloseFile(fd);
        handled = false;
        return {};
    }
    if (const int error = WriteAndClose(fd, text, false); error != 0)
        return "cannot be written (" + SystemText(error) + ")";
    return {};
}

}  // namespace

std::string OutputFileProblem(const std::string& path) {
    const fs::path p(path);
    const Place place = Examine(p);
    if (!place.Problem.empty()) return place.Problem;
    if (place.Kind == PlaceKind::InPlace)
        return IsWritable(p) ? std::string() : "cannot be written (" + SystemText(errno) + ")";
    // The one sure test of a folder is to write there: a file of our own, removed at once.
    fs::path probe;
    const int fd = CreateBeside(p, probe);
    if (fd < 0) return "cannot be written in " + FolderOf(p).string() + " (" + SystemText(errno) + ")";
    CloseFile(fd);
    std::error_code ec;
    fs::remove(probe, ec);
    return {};
}

std::string WriteOutputFile(const std::string& path, const std::string& text) {
    const fs::path p(path);
    const Place place = Examine(p);
    if (!place.Problem.empty()) return place.Problem;
    if (place.Kind == PlaceKind::InPlace) {
        bool handled = false;
        std::string error = WriteInPlace(p, text, handled);
        if (handled) return error;
    }
    fs::path temp;
    const int fd = CreateBeside(p, temp);
    if (fd < 0) return "cannot be written (" + SystemText(errno) + ")";
    std::error_code ec;
    if (const int error = WriteAndClose(fd, text, true); error != 0) {
        fs::remove(temp, ec);
        return "cannot be written (" + SystemText(error) + ")";
    }
    // The new file keeps the permissions of the one it replaces.
    if (place.Kind == PlaceKind::File) fs::permissions(temp, place.Permissions, ec);
    fs::rename(temp, p, ec);
    if (ec) {
        const std::string why = ec.message();
        fs::remove(temp, ec);
        return "cannot be replaced (" + why + ")";
    }
    return {};
}

}  // namespace bootload
