#include "platform/FileLimit.h"

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#endif

#include <algorithm>

namespace bootload {

#ifndef _WIN32
namespace {

// More than any process here holds open; larger limits are not searched.
constexpr std::size_t Plenty = static_cast<std::size_t>(1) << 20;

}  // namespace
#endif

std::size_t RaiseOpenFileLimit() {
#ifdef _WIN32
    return 16384;  // sockets are kernel objects there, not bounded by the C runtime's table
#else
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? Plenty : static_cast<std::size_t>(limit.rlim_cur);
#endif
}

std::size_t OpenFileCount() {
#ifdef _WIN32
    return 0;
#else
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        std::size_t count = 0;
        while (const dirent* entry = ::readdir(fds))
            if (entry->d_name[0] != '.') ++count;
        ::closedir(fds);
        return count > 0 ? count - 1 : 0;  // the listing's own descriptor
    }
    // No /proc: ask each descriptor below the limit whether it is open.
    rlimit limit{};
    const std::size_t most = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                                 ? std::min(static_cast<std::size_t>(limit.rlim_cur), Plenty)
                                 : Plenty;
    std::size_t count = 0;
    for (std::size_t fd = 0; fd < most; ++fd)
        if (::fcntl(static_cast<int>(fd), F_GETFD) != -1) ++count;
    return count;
#endif
}

}  // namespace bootload
