/*
 * Requests a finer system timer period for the lifetime of an object, through a replaceable pair
 * of functions that is empty outside Windows.
 */
#include "platform/TimerResolution.h"

#include <mutex>

#ifdef _WIN32
#include <windows.h>

#include <timeapi.h>  // after windows.h, which it needs
#endif

namespace bootload {

namespace {

#ifdef _WIN32
unsigned BeginPeriod(unsigned ms) { return timeBeginPeriod(ms); }
unsigned EndPeriod(unsigned ms) { return timeEndPeriod(ms); }
#endif

std::mutex callsMutex;
#ifdef _WIN32
constinit TimerResolution::Calls calls{BeginPeriod, EndPeriod};
#else
constinit TimerResolution::Calls calls{};
#endif

// Returns a copy, so the lock is not held while the system is called.
TimerResolution::Calls CurrentCalls() {
    const std::lock_guard lock(callsMutex);
    return calls;
}

}  // namespace

TimerResolution::Calls TimerResolution::SystemCalls() {
#ifdef _WIN32
    return {BeginPeriod, EndPeriod};
#else
    return {};
#endif
}

TimerResolution::Calls TimerResolution::ReplaceCalls(Calls replacement) {
    const std::lock_guard lock(callsMutex);
    const Calls before = calls;
    calls = replacement;
    return before;
}

TimerResolution::TimerResolution(std::uint32_t ms) : ms_(ms) {
    const Calls now = CurrentCalls();
    // End comes from the same copy as Begin and is kept only when Begin returned 0. The destructor
    // thus ends a period that was really begun, with its matching function, even if ReplaceCalls
    // ran in between.
    if (now.Begin != nullptr && now.End != nullptr && now.Begin(ms_) == 0) end_ = now.End;
}

TimerResolution::~TimerResolution() {
    if (end_ != nullptr) end_(ms_);
}

}  // namespace bootload
