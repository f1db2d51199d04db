#include "protocol/ScanPacer.h"

#include <algorithm>
#include <utility>

namespace bootload {

namespace {

// The requests that may go out at once: ten milliseconds' worth, at least one
// and at most mostAtOnce.
double MostTokens(int ratePerSecond, std::size_t mostAtOnce) {
    constexpr double BurstSeconds = 0.010;
    return std::clamp(ratePerSecond * BurstSeconds, 1.0, static_cast<double>(std::max<std::size_t>(mostAtOnce, 1)));
}

}  // namespace

ScanPacer::ScanPacer(std::vector<IPv4> addresses, int ratePerSecond, std::size_t mostAtOnce, int attempts,
                     std::chrono::milliseconds firstPause)
    : addresses_(std::move(addresses)),
      perSecond_(std::max(ratePerSecond, 1)),
      mostTokens_(MostTokens(std::max(ratePerSecond, 1), mostAtOnce)),
      attempts_(std::max(attempts, 1)),
      firstPause_(firstPause) {}

void ScanPacer::Refill(Clock::time_point now) {
    if (filledAt_ && now > *filledAt_)
        tokens_ = std::min(mostTokens_, tokens_ + perSecond_ * std::chrono::duration<double>(now - *filledAt_).count());
    if (!filledAt_ || now > *filledAt_) filledAt_ = now;
}

std::optional<ScanPacer::Request> ScanPacer::Next(Clock::time_point now) {
    Refill(now);
    if (Finished() || now < holdUntil_ || tokens_ < 1) return std::nullopt;
    tokens_ -= 1;
    if (again_) return std::exchange(again_, std::nullopt);
    return Request{addresses_[next_++], 1};
}

bool ScanPacer::Refused(const Request& request, Clock::time_point now) {
    if (request.Attempt >= attempts_) return false;
    again_ = Request{request.Address, request.Attempt + 1};
    holdUntil_ = now + firstPause_ * (1 << std::min(request.Attempt - 1, 20));
    return true;
}

ScanPacer::Clock::time_point ScanPacer::NextDue(Clock::time_point now) const {
    const double missing = std::max(0.0, 1 - tokens_);
    const auto byRate =
        now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(missing / perSecond_));
    return std::max(byRate, holdUntil_);
}

}  // namespace bootload
