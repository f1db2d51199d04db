#include "cli/Interrupt.h"

#include <cerrno>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>

#include <csignal>
#endif

namespace bootload::cli {

namespace {

// The flag a request sets; lock-free, so a signal handler may use it. A
// static object: it outlives every reader, and a signal that comes while the
// process ends still finds it.
std::atomic<bool> Requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

constexpr char Notice[] =
    "\nbootload: interrupted; ending the exchanges under way (press Ctrl+C again to quit at once)\n";

// Async-signal-safe: an atomic exchange, a plain write and _Exit only.
void OnRequest() {
    if (Requested.exchange(true)) std::_Exit(ExitInterrupted);  // the second request
#ifdef _WIN32
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), Notice, sizeof Notice - 1, &written, nullptr);
#else
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, Notice, sizeof Notice - 1);
#endif
}

#ifdef _WIN32

BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    OnRequest();
    return TRUE;
}

#else

// The handler may land between a system call and the read of its errno.
extern "C" void OnStopSignal(int) {
    const int saved = errno;
    OnRequest();
    errno = saved;
}

#endif

}  // namespace

const std::atomic<bool>& StopRequest() { return Requested; }

void CatchInterrupts() {
#ifdef _WIN32
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
#endif
}

}  // namespace bootload::cli
