// The round-trip estimate of --fast: smoothing, the timeout it gives, its
// doubling per attempt and its bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "protocol/RttEstimator.h"
#include "protocol/Timing.h"

namespace bootload::testing {
namespace {

constexpr RttBounds Bounds{.FloorMs = 5, .CeilingMs = 2500, .StartMs = 500};

struct RttCase {
    const char* Name;
    std::vector<double> Samples;
    std::vector<std::uint32_t> Timeouts;  // of attempts 1, 2, ...
    double Smoothed;
    double Variation;
};
void PrintTo(const RttCase& c, std::ostream* os) { *os << c.Name; }

class Estimate : public ::testing::TestWithParam<RttCase> {};

TEST_P(Estimate, GivesTheTimeoutOfEachAttempt) {
    const RttCase& c = GetParam();
    RttEstimator rtt(Bounds);
    for (const double s : c.Samples) rtt.Sample(s);
    EXPECT_EQ(rtt.HasEstimate(), !c.Samples.empty());
    EXPECT_NEAR(rtt.SmoothedMs(), c.Smoothed, 1e-9);
    EXPECT_NEAR(rtt.VariationMs(), c.Variation, 1e-9);
    for (std::size_t k = 0; k < c.Timeouts.size(); ++k)
        EXPECT_EQ(rtt.TimeoutMs(static_cast<int>(k) + 1), c.Timeouts[k]) << "attempt " << k + 1;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Estimate,
    ::testing::Values(
        // Before any sample: the start value, doubled per attempt up to the ceiling.
        RttCase{"NoSampleYet", {}, {500, 1000, 2000, 2500, 2500}, 0, 0},
        // The first sample sets the variation to half of it: 100 + 4 * 50.
        RttCase{"FirstSample", {100}, {300, 600, 1200, 2400, 2500}, 100, 50},
        // The same round trip again: the variation shrinks by a quarter.
        RttCase{"SteadySecondSample", {100, 100}, {250, 500}, 100, 37.5},
        // A slower one: smoothed 1/8 of the way, variation a quarter of the gap.
        RttCase{"SlowerSecondSample", {100, 200}, {363, 726}, 112.5, 62.5},
        // A loopback answer in under a tick: the floor.
        RttCase{"InstantAnswers", {0, 0, 0}, {5, 10, 20, 40}, 0, 0},
        // A steady 8 ms: the variation term never drops below one tick.
        RttCase{"SteadyRoundTrip", std::vector<double>(40, 8.0), {9, 18, 36}, 8, 4 * std::pow(0.75, 39)},
        // Longer than one paced wait: the ceiling, also for late attempts.
        RttCase{"SlowerThanTheCeiling", {10000}, {2500, 2500}, 10000, 5000},
        // A negative difference of ticks cannot be a round trip: taken as none.
        RttCase{"NegativeSample", {-3}, {5}, 0, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(Estimate, ManyAttemptsStayAtTheCeiling) {
    RttEstimator rtt(Bounds);
    rtt.Sample(3);
    for (int attempt : {20, 31, 32, 33, 1000}) EXPECT_EQ(rtt.TimeoutMs(attempt), 2500u) << attempt;
}

TEST(Estimate, DoublingsOfAPacketSentAgainCarryOverUntilARoundTripIsMeasured) {
    RttEstimator rtt(Bounds);
    rtt.Sample(0);       // the floor: 5 ms
    rtt.KeepBackoff(2);  // a packet answered at its third sending
    EXPECT_EQ(rtt.TimeoutMs(1), 20u);
    EXPECT_EQ(rtt.TimeoutMs(2), 40u);
    rtt.KeepBackoff(1);  // the next one too, at its second: they add up
    EXPECT_EQ(rtt.TimeoutMs(1), 40u);
    for (int resends = 0; resends < 3; ++resends) rtt.KeepBackoff(1000);
    EXPECT_EQ(rtt.TimeoutMs(1), 2500u);  // never past the ceiling
    EXPECT_EQ(rtt.TimeoutMs(1000), 2500u);
    rtt.Sample(0);  // a packet answered at its first sending: measured, the doublings end
    EXPECT_EQ(rtt.TimeoutMs(1), 5u);
    EXPECT_EQ(rtt.TimeoutMs(2), 10u);
}

TEST(Estimate, TheClientsBoundsComeFromTheTimingTable) {
    // --fast never waits longer for one attempt than the paced write does,
    // and gives a packet up after the time of the paced write's attempts.
    EXPECT_EQ(Timing.PacketWaitMs(), 2500u);
    EXPECT_EQ(Timing.PacketGiveUpMs(), 7500u);
    EXPECT_LT(Timing.FastFloorMs, Timing.FastStartMs);
    EXPECT_LT(Timing.FastStartMs, Timing.PacketWaitMs());
}

TEST(Estimate, TheSlowestRecentRoundTripCountsSamplesAndLowerBoundsAlike) {
    RttEstimator rtt(Bounds);
    EXPECT_EQ(rtt.SlowestRecentMs(), 0);
    rtt.Sample(3);
    rtt.AtLeast(40);                  // known to be at least this slow: no sample
    EXPECT_EQ(rtt.TimeoutMs(1), 9u);  // the timeout follows the samples only: 3 + 4 * 1.5
    EXPECT_EQ(rtt.SlowestRecentMs(), 40);
    // The slow one is forgotten once RecentCount round trips have come after it.
    for (std::size_t k = 0; k < RttEstimator::RecentCount - 1; ++k) rtt.Sample(2);
    EXPECT_EQ(rtt.SlowestRecentMs(), 40);
    rtt.Sample(2);
    EXPECT_EQ(rtt.SlowestRecentMs(), 2);
}

}  // namespace
}  // namespace bootload::testing
