/*
 * Paces requests with a token bucket: Next refills it from the time passed and spends one token
 * per request handed out. Next also takes the request out of its source, so the caller must report
 * the outcome with Sent or Refused, or a further ask or attempt is lost. Answered only clears the
 * address from waiting_; its entry in asksAgain_ stays behind until DropAnswered finds it at the
 * front.
 */
#include "protocol/ScanPacer.h"

#include <algorithm>
#include <utility>

#include "protocol/Timing.h"

namespace bootload {

namespace {

// The requests that may go out at once: ten milliseconds' worth, at least one
// and at most mostAtOnce.
double MostTokens(int ratePerSecond, std::size_t mostAtOnce) {
    constexpr double BurstSeconds = 0.010;
    // 2000 a second gives 20 tokens; 50 gives 0.5, raised to 1, since Next needs a whole token.
    return std::clamp(ratePerSecond * BurstSeconds, 1.0, static_cast<double>(std::max<std::size_t>(mostAtOnce, 1)));
}

ScanPacer::Shape Checked(ScanPacer::Shape shape) {
    // NextDue divides by the rate, so it must not be zero.
    shape.RatePerSecond = std::max(shape.RatePerSecond, 1);
    shape.Attempts = std::max(shape.Attempts, 1);
    shape.Asks = std::max(shape.Asks, 1);
    return shape;
}

}  // namespace

ScanPacer::ScanPacer(std::vector<IPv4> addresses, const Shape& shape)
    : addresses_(std::move(addresses)),
      shape_(Checked(shape)),
      mostTokens_(MostTokens(shape_.RatePerSecond, shape_.MostAtOnce)) {}

void ScanPacer::Refill(Clock::time_point now) {
    // The first call only starts the clock, leaving the initial single token.
    if (filledAt_ && now > *filledAt_)
        tokens_ = std::min(mostTokens_,
                           tokens_ + shape_.RatePerSecond * std::chrono::duration<double>(now - *filledAt_).count());
    if (!filledAt_ || now > *filledAt_) filledAt_ = now;
}

void ScanPacer::DropAnswered() {
    while (!asksAgain_.empty() && !waiting_.contains(asksAgain_.front().Ask.Address)) asksAgain_.pop_front();
}

std::optional<ScanPacer::Request> ScanPacer::Next(Clock::time_point now) {
    Refill(now);
    DropAnswered();
    if (Finished() || now < holdUntil_ || tokens_ < 1) return std::nullopt;
    std::optional<Request> request;
    if (again_) {
        request = std::exchange(again_, std::nullopt);
    } else if (!asksAgain_.empty() && asksAgain_.front().Due <= now) {
        request = asksAgain_.front().Ask;
        // Sent puts the address back if asks remain; otherwise Finished may now become true.
        waiting_.erase(request->Address);
        asksAgain_.pop_front();
    } else if (next_ < addresses_.size()) {
        request = Request{addresses_[next_++], 1, 1};
    } else {
        return std::nullopt;  // only asks again left, none due yet
    }
    tokens_ -= 1;
    return request;
}

void ScanPacer::Sent(const Request& request, Clock::time_point now) {
    if (request.Ask >= shape_.Asks) return;
    // Appending keeps the queue sorted by Due, as AskEvery is fixed and now does not run
    // backwards.
    asksAgain_.push_back({now + shape_.AskEvery, Request{request.Address, 1, request.Ask + 1}});
    waiting_.insert(request.Address);
}

void ScanPacer::Answered(IPv4 address) {
    waiting_.erase(address);
    if (again_ && again_->Address == address) again_.reset();  // an ask again, refused for the moment
}

bool ScanPacer::Refused(const Request& request, Clock::time_point now) {
    if (request.Attempt >= shape_.Attempts) return false;
    again_ = Request{request.Address, request.Attempt + 1, request.Ask};
    holdUntil_ = now + std::chrono::milliseconds(
                           RefusedPauseMs(static_cast<std::uint32_t>(shape_.FirstPause.count()), again_->Attempt));
    return true;
}

ScanPacer::Clock::time_point ScanPacer::NextDue(Clock::time_point now) const {
    // With 0.25 tokens at 100 a second, 0.75 is missing: 7.5 ms.
    const double missing = std::max(0.0, 1 - tokens_);
    auto due = std::max(now + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(missing / shape_.RatePerSecond)),
                        holdUntil_);
    if (again_ || next_ < addresses_.size()) return due;
    // Only asks again are left: the first whose address has not answered.
    for (const AskAgain& a : asksAgain_)
        if (waiting_.contains(a.Ask.Address)) return std::max(due, a.Due);
    return due;
}

}  // namespace bootload
