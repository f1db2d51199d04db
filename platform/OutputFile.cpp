#include "platform/OutputFile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#define BOOTLOAD_GETPID _getpid
#else
#include <unistd.h>
#define BOOTLOAD_GETPID getpid
#endif

namespace bootload {

namespace fs = std::filesystem;

namespace {

fs::path FolderOf(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

// A name beside path that nothing else uses: ".NAME.PID.N.tmp".
fs::path TemporaryBeside(const fs::path& path) {
    static std::atomic<unsigned> counter{0};
    for (;;) {
        std::string name(1, '.');
        name.append(path.filename().string());
        name.append(1, '.').append(std::to_string(BOOTLOAD_GETPID()));
        name.append(1, '.').append(std::to_string(counter++));
        name.append(".tmp");
        fs::path candidate = FolderOf(path) / name;
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
    }
}

std::string SystemText(int error) { return std::strerror(error); }

// Writes text into a new file at temp; empty when all of it reached the disk.
std::string WriteNew(const fs::path& temp, const std::string& text) {
    std::FILE* f = std::fopen(temp.string().c_str(), "wb");
    if (f == nullptr) return SystemText(errno);
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0;
    int error = written ? 0 : errno;
#ifndef _WIN32
    if (written && fsync(fileno(f)) != 0) error = errno;
#endif
    if (std::fclose(f) != 0 && error == 0) error = errno;
    if (!written && error == 0) error = EIO;
    return error == 0 ? std::string() : SystemText(error);
}

// What the path's name and folder say against it, before anything is written.
std::string PathProblem(const fs::path& p) {
    if (p.empty()) return "no file name";
    const fs::path folder = FolderOf(p);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return "the folder " + folder.string() + " does not exist";
    if (fs::is_directory(fs::symlink_status(p, ec))) return "is a folder";
    return {};
}

}  // namespace

std::string OutputFileProblem(const std::string& path) {
    const fs::path p(path);
    if (std::string problem = PathProblem(p); !problem.empty()) return problem;
    // The one sure test of a folder is to write there: a file of our own, removed at once.
    const fs::path folder = FolderOf(p);
    std::error_code ec;
    const fs::path probe = TemporaryBeside(p);
    std::FILE* f = std::fopen(probe.string().c_str(), "wb");
    if (f == nullptr) return "cannot be written in " + folder.string() + " (" + SystemText(errno) + ")";
    std::fclose(f);
    fs::remove(probe, ec);
    return {};
}

std::string WriteOutputFile(const std::string& path, const std::string& text) {
    const fs::path p(path);
    if (std::string problem = PathProblem(p); !problem.empty()) return problem;
    const fs::path temp = TemporaryBeside(p);
    std::error_code ec;
    if (const std::string error = WriteNew(temp, text); !error.empty()) {
        fs::remove(temp, ec);
        return "cannot be written (" + error + ")";
    }
    // The new file keeps the permissions of the one it replaces.
    const fs::file_status old = fs::symlink_status(p, ec);
    if (fs::is_regular_file(old)) fs::permissions(temp, old.permissions(), ec);
    fs::rename(temp, p, ec);
    if (ec) {
        const std::string why = ec.message();
        fs::remove(temp, ec);
        return "cannot be replaced (" + why + ")";
    }
    return {};
}

}  // namespace bootload
