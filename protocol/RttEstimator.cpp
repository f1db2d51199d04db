#include "protocol/RttEstimator.h"

#include <algorithm>
#include <cmath>

namespace bootload {

namespace {
// Gains of the smoothed round trip and of its variation, and the variation's
// weight in the timeout.
constexpr double Alpha = 1.0 / 8;
constexpr double Beta = 1.0 / 4;
constexpr double K = 4;
// The variation term is never below the resolution of the waits (ms).
constexpr double TickMs = 1;
// More doublings than any timeout needs to reach the ceiling.
constexpr int MaxDoublings = 32;
}  // namespace

void RttEstimator::Sample(double ms) noexcept {
    ms = std::max(ms, 0.0);
    FKept = 0;
    AtLeast(ms);
    if (!FHasEstimate) {
        FSmoothed = ms;
        FVariation = ms / 2;
        FHasEstimate = true;
        return;
    }
    FVariation = (1 - Beta) * FVariation + Beta * std::abs(FSmoothed - ms);
    FSmoothed = (1 - Alpha) * FSmoothed + Alpha * ms;
}

void RttEstimator::KeepBackoff(int resends) noexcept { FKept = std::clamp(FKept + resends, 0, MaxDoublings); }

void RttEstimator::AtLeast(double ms) noexcept {
    FRecent[FRecentNext] = std::max(ms, 0.0);
    FRecentNext = (FRecentNext + 1) % FRecent.size();
}

double RttEstimator::SlowestRecentMs() const noexcept { return *std::max_element(FRecent.begin(), FRecent.end()); }

std::uint32_t RttEstimator::TimeoutMs(int attempt) const noexcept {
    const double estimate = FHasEstimate ? FSmoothed + std::max(TickMs, K * FVariation) : FBounds.StartMs;
    const double first = std::max(std::ceil(estimate), static_cast<double>(FBounds.FloorMs));
    const double timeout = std::ldexp(first, std::clamp(attempt - 1, 0, MaxDoublings) + FKept);
    return static_cast<std::uint32_t>(std::min(timeout, static_cast<double>(FBounds.CeilingMs)));
}

}  // namespace bootload
