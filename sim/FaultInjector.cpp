#include "sim/FaultInjector.h"

namespace bootload::sim {

// A draw in [0, 1) from one 32-bit output, computed here rather than by a
// library distribution so the sequence is the same with every standard library.
bool FaultInjector::Chance(double p) { return static_cast<double>(FRng()) / 4294967296.0 < p; }

FaultDecision FaultInjector::Next() {
    FaultDecision d;
    d.Drop = Chance(FRates.Drop);
    d.DropAnswer = Chance(FRates.DropAnswer);
    d.Dup = Chance(FRates.Dup);
    d.Delay = Chance(FRates.Delay);
    d.Corrupt = Chance(FRates.Corrupt);
    d.CorruptPick = FRng();
    d.CorruptValue = FRng();
    d.Replay = Chance(FRates.Replay);
    d.ReplayPick = FRng();
    d.ReplayAfterMs = 100 + static_cast<int>(FRng() % 1901);
    return d;
}

}  // namespace bootload::sim
