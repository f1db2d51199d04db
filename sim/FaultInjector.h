// Seeded fault decisions. Each chance fault of the table draws from a random
// stream of its own (sim/RandomStream.h), seeded from --seed, the
// controller's index and the fault's option name, and takes the same number
// of draws for every received request whatever the outcome. So a run with the
// same seed and the same requests replays the same faults, and turning
// another fault on, or adding one to the table, changes no other fault's
// decisions.
#pragma once

#include <array>
#include <cstdint>

#include "sim/FaultTable.h"
#include "sim/RandomStream.h"

namespace bootload::sim {

class FaultDecision {
public:
    bool Has(Fault f) const noexcept { return hit_[Index(f)]; }
    // The fault's i-th draw for this request beside its chance (its row's
    // Words), reduced by the caller; drawn whether or not the fault hit.
    std::uint64_t Word(Fault f, int i) const noexcept { return words_[Index(f)][static_cast<std::size_t>(i)]; }

private:
    friend class FaultInjector;
    std::array<bool, FaultCount> hit_{};
    std::array<std::array<std::uint64_t, MaxWords>, FaultCount> words_{};
};

class FaultInjector {
public:
    // The faults of controller index (0-based in its fleet) under seed.
    FaultInjector(const FaultSettings& settings, std::uint64_t seed, std::uint64_t controller);

    // The decisions for the next request: a fault whose chance is 0 draws
    // nothing and never hits.
    FaultDecision Next();

private:
    std::array<double, FaultCount> chances_{};
    std::array<RandomStream, FaultCount> streams_{};
};

}  // namespace bootload::sim
