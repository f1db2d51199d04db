// Times the pauses that the window's pacing puts into every program packet,
// as the operating system actually delivers them: the pause before the packet
// (Sleep(1)), then one look pause of the acknowledgement wait (Sleep(2)); both
// from protocol/Timing.h.
//
//   bench_pause [PAIRS] [held]      (PAIRS defaults to 500)
//
// held: the pauses are timed while a TimerResolution holds the system timer
// at Timing.TimerResolutionMs, as during a run (on Windows the tick is
// otherwise 15.6 ms; elsewhere it changes nothing).
//
// Prints "pair_mean_ms", "pair_median_ms", "sleep1_mean_ms" and
// "sleep2_mean_ms" lines. The mean of a pair times the packet count is what
// the pauses alone cost a paced write on this machine at this moment.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <string_view>
#include <vector>

#include "platform/Platform.h"
#include "platform/TimerResolution.h"
#include "protocol/Timing.h"

int main(int argc, char** argv) {
    const int pairs = argc > 1 ? std::atoi(argv[1]) : 500;
    const bool held = argc > 2 && std::string_view(argv[2]) == "held";
    if (pairs < 1 || pairs > 100000 || (argc > 2 && !held) || argc > 3) {
        std::fprintf(stderr, "usage: bench_pause [PAIRS] [held]   (PAIRS 1..100000)\n");
        return 2;
    }
    std::unique_ptr<bootload::TimerResolution> timer;
    if (held) timer = std::make_unique<bootload::TimerResolution>(bootload::Timing.TimerResolutionMs);
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    bootload::StdPlatform platform;
    std::vector<double> one, two, pair;
    for (int i = 0; i < pairs; ++i) {
        const auto t0 = Clock::now();
        platform.Sleep(bootload::Timing.PacketPauseMs);
        const auto t1 = Clock::now();
        platform.Sleep(bootload::Timing.LookPauseMs);
        const auto t2 = Clock::now();
        one.push_back(ms(t1 - t0));
        two.push_back(ms(t2 - t1));
        pair.push_back(ms(t2 - t0));
    }
    auto mean = [](const std::vector<double>& v) {
        return std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
    };
    std::vector<double> sorted = pair;
    std::sort(sorted.begin(), sorted.end());
    std::printf("pair_mean_ms %.4f\npair_median_ms %.4f\nsleep1_mean_ms %.4f\nsleep2_mean_ms %.4f\n", mean(pair),
                sorted[(sorted.size() - 1) / 2], mean(one), mean(two));
    return 0;
}
