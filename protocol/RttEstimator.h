// The round-trip estimate of program packets: --fast takes its timeouts from
// it, and in both pacings it tells which answers come too late to be the
// packet's own while others may still be owed. Kept the way TCP keeps its
// retransmission timer: a smoothed round trip (SRTT) and
// its mean variation (RTTVAR), updated from each packet answered at its first
// attempt, and a timeout of SRTT + 4 * RTTVAR that doubles with each further
// attempt of the same packet. An answer to a packet that was sent more than
// once is no sample: it cannot be told which attempt it answers (Karn). As
// TCP keeps its timer backed off until a round trip is measured again, the
// doublings of a packet that was sent more than once carry over to the next
// packets until one is answered at its first sending: where answers come late
// because the other end is busy, sending more soon would only make it busier.
#pragma once

#include <cstdint>

namespace bootload {

struct TRttBounds {
    std::uint32_t FloorMs;    // no timeout is shorter
    std::uint32_t CeilingMs;  // nor longer
    std::uint32_t StartMs;    // the first attempt's timeout before any sample
};

class TRttEstimator {
public:
    explicit TRttEstimator(const TRttBounds& bounds) noexcept : FBounds(bounds) {}

    // A measured round trip, in milliseconds; ends the doublings kept.
    void Sample(double ms) noexcept;
    // A packet was answered only after `resends` further sendings: the next
    // packets' timeouts start so many doublings higher.
    void KeepBackoff(int resends) noexcept;
    bool HasEstimate() const noexcept { return FHasEstimate; }
    double SmoothedMs() const noexcept { return FSmoothed; }
    double VariationMs() const noexcept { return FVariation; }
    // The shortest round trip measured (0 before any sample).
    double MinMs() const noexcept { return FMin; }
    // How long after a sending its answer is within the round trips seen:
    // the smoothed round trip and four variations (at least a tick), with no
    // floor and no doubling. Meaningful once there is an estimate.
    double AnswerWindowMs() const noexcept;
    // The timeout of a packet's attempt (1 for its first sending): the
    // estimate's, at least the floor, doubled for each attempt after the
    // first and each doubling kept, at most the ceiling.
    std::uint32_t TimeoutMs(int attempt) const noexcept;

private:
    TRttBounds FBounds;
    bool FHasEstimate = false;
    double FSmoothed = 0;
    double FVariation = 0;
    double FMin = 0;
    int FKept = 0;  // doublings kept from packets sent more than once
};

}  // namespace bootload
