/*
 * Works out each delay in whole microseconds from settings given in milliseconds.
 */
#include "sim/AnswerDelay.h"

#include <algorithm>

namespace bootload::sim {

AnswerDelay::AnswerDelay(int baseMs, int jitterMs, std::uint64_t streamSeed)
    : baseUs_(std::int64_t{baseMs} * 1000), jitterUs_(std::int64_t{jitterMs} * 1000), stream_(streamSeed) {}

std::chrono::microseconds AnswerDelay::Next() {
    if (jitterUs_ == 0) return std::chrono::microseconds(baseUs_);
    // Counts both ends and 0: a jitter of 1 ms gives 2001 values, moved down by 1000 to
    // -1000..1000.
    const auto width = static_cast<std::uint64_t>(2 * jitterUs_ + 1);
    const std::int64_t offset = static_cast<std::int64_t>(stream_.Below(width)) - jitterUs_;
    return std::chrono::microseconds(std::max<std::int64_t>(0, baseUs_ + offset));
}

}  // namespace bootload::sim
