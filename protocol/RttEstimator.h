// The round-trip estimate of one kind of request: --fast takes its timeouts
// from it. Kept the way TCP keeps its retransmission timer: a smoothed round
// trip (SRTT) and its mean variation (RTTVAR), updated from each request
// answered at its first attempt, and a timeout of SRTT + 4 * RTTVAR that
// doubles with each further attempt of the same request. An answer to a
// request that was sent more than once is no sample, unless every sending
// was answered: it cannot be told which attempt it answers (Karn). As
// TCP keeps its timer backed off until a round trip is measured again, the
// doublings of a packet that was sent more than once carry over to the next
// packets until one is answered at its first sending: where answers come late
// because the other end is busy, sending more soon would only make it busier.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace bootload {

struct RttBounds {
    std::uint32_t FloorMs;    // no timeout is shorter
    std::uint32_t CeilingMs;  // nor longer
    std::uint32_t StartMs;    // the first attempt's timeout before any sample
};

class RttEstimator {
public:
    explicit RttEstimator(const RttBounds& bounds) noexcept : FBounds(bounds) {}

    // A measured round trip, in milliseconds; ends the doublings kept.
    void Sample(double ms) noexcept;
    // A round trip known to have taken at least ms (an answer that came so
    // long after the last of several sendings): no sample, but it counts
    // among the slowest seen.
    void AtLeast(double ms) noexcept;
    // A packet was answered only after `resends` further sendings: the next
    // packets' timeouts start so many doublings higher.
    void KeepBackoff(int resends) noexcept;
    bool HasEstimate() const noexcept { return FHasEstimate; }
    double SmoothedMs() const noexcept { return FSmoothed; }
    double VariationMs() const noexcept { return FVariation; }
    // The slowest of the last RecentCount round trips, samples and lower
    // bounds alike (0 before any): how long answers may still be on their
    // way after a sending.
    double SlowestRecentMs() const noexcept;
    static constexpr std::size_t RecentCount = 16;
    // The timeout of a packet's attempt (1 for its first sending): the
    // estimate's, at least the floor, doubled for each attempt after the
    // first and each doubling kept, at most the ceiling.
    std::uint32_t TimeoutMs(int attempt) const noexcept;

private:
    RttBounds FBounds;
    bool FHasEstimate = false;
    double FSmoothed = 0;
    double FVariation = 0;
    std::array<double, RecentCount> FRecent{};  // a ring: the last round trips seen
    std::size_t FRecentNext = 0;
    int FKept = 0;  // doublings kept from packets sent more than once
};

}  // namespace bootload
