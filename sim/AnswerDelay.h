// The time a controller takes to answer, as a network and a busy bootloader
// would make it: a base delay plus a jitter drawn evenly from [-jitter,
// +jitter] (never below zero), from a random stream of its own (seeded by the
// caller from --seed, the controller's index and the key "--jitter"), so that
// the chance faults draw exactly as they do without it.
#pragma once

#include <chrono>
#include <cstdint>

#include "sim/RandomStream.h"

namespace bootload::sim {

class AnswerDelay {
public:
    AnswerDelay(int baseMs, int jitterMs, std::uint64_t streamSeed);

    // The key of the jitter's stream.
    static constexpr char StreamKey[] = "--jitter";

    // The next answer's delay; the base alone when no jitter was set, and
    // then nothing is drawn.
    std::chrono::microseconds Next();

private:
    std::int64_t baseUs_;
    std::int64_t jitterUs_;
    RandomStream stream_;
};

}  // namespace bootload::sim
