#include "sim/AnswerDelay.h"

#include <algorithm>

namespace bootload::sim {

AnswerDelay::AnswerDelay(int baseMs, int jitterMs, std::uint32_t seed)
    : FBaseUs(std::int64_t{baseMs} * 1000), FJitterUs(std::int64_t{jitterMs} * 1000), FRng(seed) {}

std::chrono::microseconds AnswerDelay::Next() {
    if (FJitterUs == 0) return std::chrono::microseconds(FBaseUs);
    // Two 32-bit outputs make one draw, reduced by the caller's width rather
    // than by a library distribution, so every standard library gives the
    // same sequence.
    const std::uint64_t draw = (std::uint64_t{FRng()} << 32) | FRng();
    const auto width = static_cast<std::uint64_t>(2 * FJitterUs + 1);
    const std::int64_t offset = static_cast<std::int64_t>(draw % width) - FJitterUs;
    return std::chrono::microseconds(std::max<std::int64_t>(0, FBaseUs + offset));
}

}  // namespace bootload::sim
