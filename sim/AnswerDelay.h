// The time a controller takes to answer, as a network and a busy bootloader
// would make it: a base delay plus a jitter drawn evenly from [-jitter,
// +jitter] (never below zero), from a generator of its own, so that the
// chance faults draw exactly as they do without it.
#pragma once

#include <chrono>
#include <cstdint>
#include <random>

namespace bootload::sim {

class AnswerDelay {
public:
    AnswerDelay(int baseMs, int jitterMs, std::uint32_t seed);

    // The next answer's delay; zero when neither base nor jitter was set, and
    // then nothing is drawn.
    std::chrono::microseconds Next();

private:
    std::int64_t FBaseUs;
    std::int64_t FJitterUs;
    std::mt19937 FRng;
};

}  // namespace bootload::sim
