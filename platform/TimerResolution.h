// The system timer's resolution while a run is under way. Windows ends every
// sleep and timed wait on a tick of its timer, 15.6 ms unless some process
// asks for a finer one: the paced write's pauses (1 ms before each program
// packet, 2 ms between looks for its answer) would then last a tick each. A
// TimerResolution asks Windows for a tick of the given milliseconds while it
// is held (winmm's timeBeginPeriod) and gives it back when it ends
// (timeEndPeriod). The system counts a process's requests, so holders may
// overlap (a fleet's threads) and nest. Elsewhere a sleep already ends within
// some microseconds of its time, and nothing is asked.
#pragma once

#include <cstdint>

namespace bootload {

class TimerResolution {
public:
    // The calls that ask for a period and give it back; each answers 0 when
    // it did so (winmm's TIMERR_NOERROR). Null: nothing is asked.
    struct Calls {
        unsigned (*Begin)(unsigned ms) = nullptr;
        unsigned (*End)(unsigned ms) = nullptr;
    };

    explicit TimerResolution(std::uint32_t ms);
    ~TimerResolution();
    TimerResolution(const TimerResolution&) = delete;
    TimerResolution& operator=(const TimerResolution&) = delete;

    // Whether the system granted the period (it is given back at the end).
    bool Held() const noexcept { return end_ != nullptr; }

    // The system's calls: timeBeginPeriod and timeEndPeriod on Windows, none
    // elsewhere.
    static Calls SystemCalls();
    // Replaces the calls of every holder made from now on (a test counts them
    // with its own); returns those in use before. A holder gives its period
    // back through the call of the pair that granted it.
    static Calls ReplaceCalls(Calls calls);

private:
    std::uint32_t ms_;
    unsigned (*end_)(unsigned ms) = nullptr;
};

}  // namespace bootload
