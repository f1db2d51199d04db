#include "platform/FileLimit.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace bootload {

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
    return limit.rlim_cur == RLIM_INFINITY ? static_cast<std::size_t>(1) << 20
                                           : static_cast<std::size_t>(limit.rlim_cur);
#endif
}

}  // namespace bootload
