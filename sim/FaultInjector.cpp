/*
 * Copies the chances out of the settings once and decides each request from that copy, so settings
 * changed later do not reach it.
 */
#include "sim/FaultInjector.h"

namespace bootload::sim {

FaultInjector::FaultInjector(const FaultSettings& settings, std::uint64_t seed, std::uint64_t controller) {
    for (const FaultRow& row : FaultTable) {
        // Other kinds keep chance 0, by which Next passes them over.
        if (row.Kind != ValueKind::Chance) continue;
        chances_[Index(row.Id)] = settings[row.Id].Chance;
        streams_[Index(row.Id)] = RandomStream(StreamSeed(seed, controller, row.Option));
    }
}

FaultDecision FaultInjector::Next() {
    FaultDecision d;
    for (const FaultRow& row : FaultTable) {
        const std::size_t i = Index(row.Id);
        if (chances_[i] <= 0) continue;
        d.hit_[i] = streams_[i].Unit() < chances_[i];
        for (int w = 0; w < row.Words; ++w) d.words_[i][static_cast<std::size_t>(w)] = streams_[i].Next();
    }
    return d;
}

}  // namespace bootload::sim
