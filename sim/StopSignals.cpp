#include "sim/StopSignals.h"

#include <atomic>

#ifdef _WIN32
#include <windows.h>

#include <string>
#else
#include <csignal>
#endif

namespace bootload::sim {

namespace {

// The request's name; lock-free, so a signal handler may store it.
std::atomic<const char*> Request{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free);

#ifdef _WIN32

// Set by whoever wants the simulator to stop: scripts and tests, which have
// no console to send a control event through.
HANDLE StopEvent = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
            Request = "Ctrl+C";
            return TRUE;
        case CTRL_BREAK_EVENT:
            Request = "Ctrl+Break";
            return TRUE;
        case CTRL_CLOSE_EVENT:
            Request = "console closed";
            return TRUE;
        default:
            return FALSE;
    }
}

#else

extern "C" void OnStopSignal(int sig) { Request = sig == SIGINT ? "SIGINT" : "SIGTERM"; }

#endif

}  // namespace

void InstallStopSignals() {
#ifdef _WIN32
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    const std::wstring name = L"bootload-sim-stop-" + std::to_wstring(GetCurrentProcessId());
    StopEvent = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
#else
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a signal wakes the poll
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
#endif
}

const char* StopRequest() {
#ifdef _WIN32
    if (Request.load() == nullptr && StopEvent != nullptr && WaitForSingleObject(StopEvent, 0) == WAIT_OBJECT_0)
        Request = "stop event";
#endif
    return Request.load();
}

}  // namespace bootload::sim
