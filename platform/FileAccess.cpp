/*
 * Looks up and opens files by UTF-8 name, which on Windows first passes through Wide so that both
 * calls see the same UTF-16 name.
 */
#include "platform/FileAccess.h"

#include <sys/stat.h>

#ifdef _WIN32
#include <windows.h>
#endif

namespace bootload {

#ifdef _WIN32

namespace {
// The first call only measures and the second fills; the length is passed explicitly, so n counts
// no terminator.
std::wstring Wide(const std::string& s) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}
}  // namespace

bool IsExistingFile(const std::string& utf8Name) {
    struct _stat64 st {};
    return !utf8Name.empty() && _wstat64(Wide(utf8Name).c_str(), &st) == 0 && !(st.st_mode & _S_IFDIR);
}

std::FILE* OpenForReading(const std::string& utf8Name) { return _wfopen(Wide(utf8Name).c_str(), L"rb"); }

#else

// Only folders are refused: a pipe or device passes, and a link counts as what it points to.
bool IsExistingFile(const std::string& utf8Name) {
    struct stat st {};
    return !utf8Name.empty() && ::stat(utf8Name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::FILE* OpenForReading(const std::string& utf8Name) { return std::fopen(utf8Name.c_str(), "rb"); }

#endif

}  // namespace bootload
