// The simulator's random numbers: SplitMix64 streams, each seeded from the
// run's --seed, the controller's index in the fleet and a stable key (a
// fault's option name), so that every fault of every controller draws from a
// stream of its own. Adding a fault or a controller, or turning one on,
// changes nothing another one draws. Every step is defined here, integer
// arithmetic only, so a seed replays the same numbers with every compiler and
// standard library.
#pragma once

#include <cstdint>
#include <string_view>

namespace bootload::sim {

// SplitMix64's output function: a bijective mix of the 64 bits of x (plus the
// golden-ratio increment), so nearby inputs give unrelated outputs.
std::uint64_t Mix64(std::uint64_t x) noexcept;

// 64-bit FNV-1a of text: a fixed hash, the same in every build.
std::uint64_t Fnv1a64(std::string_view text) noexcept;

// The seed of the stream of key for controller index (0-based) under seed.
// Each input goes through Mix64 in turn, so (seed, k + 1) and (seed + 1, k)
// give unrelated streams.
std::uint64_t StreamSeed(std::uint64_t seed, std::uint64_t controller, std::string_view key) noexcept;

class RandomStream {
public:
    RandomStream() noexcept = default;
    explicit RandomStream(std::uint64_t seed) noexcept : state_(seed) {}

    // The next 64-bit output (SplitMix64).
    std::uint64_t Next() noexcept;
    // A draw in [0, 1) from the 53 high bits of one output.
    double Unit() noexcept;
    // A draw in [0, n) (n > 0) from one output, by its remainder: the bias
    // is below n / 2^64, nothing a test could see.
    std::uint64_t Below(std::uint64_t n) noexcept;

private:
    std::uint64_t state_ = 0;
};

}  // namespace bootload::sim
