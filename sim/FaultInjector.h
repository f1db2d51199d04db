// Seeded fault decisions. Every received request takes the same fixed number
// of draws from the generator, in the same order, whatever the outcome, so a
// run with the same seed and the same requests replays the same faults.
#pragma once

#include <cstdint>
#include <random>

#include "sim/SimOptions.h"

namespace bootload::sim {

struct FaultDecision {
    bool Drop = false;
    bool DropAnswer = false;
    bool Dup = false;
    bool Delay = false;
    bool Corrupt = false;
    bool Replay = false;
    std::uint32_t CorruptPick = 0;   // which byte of the datagram (reduced by the caller)
    std::uint32_t CorruptValue = 0;  // which replacement value (reduced by the caller)
    std::uint32_t ReplayPick = 0;    // which earlier answer (reduced by the caller)
    int ReplayAfterMs = 0;           // 100..2000
};

class FaultInjector {
public:
    FaultInjector(const FaultRates& rates, std::uint32_t seed) : FRates(rates), FRng(seed) {}

    // Ten draws, always in this order.
    FaultDecision Next();

private:
    bool Chance(double p);

    FaultRates FRates;
    std::mt19937 FRng;
};

}  // namespace bootload::sim
