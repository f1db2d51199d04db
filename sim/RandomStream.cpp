#include "sim/RandomStream.h"

namespace bootload::sim {

namespace {

constexpr std::uint64_t Golden = 0x9E3779B97F4A7C15ull;

}  // namespace

std::uint64_t Mix64(std::uint64_t x) noexcept {
    std::uint64_t z = x + Golden;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::uint64_t Fnv1a64(std::string_view text) noexcept {
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (const char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001B3ull;
    }
    return h;
}

std::uint64_t StreamSeed(std::uint64_t seed, std::uint64_t controller, std::string_view key) noexcept {
    return Mix64(Mix64(Mix64(seed) ^ controller) ^ Fnv1a64(key));
}

// SplitMix64: the state steps by the golden-ratio increment, and the output
// is the mix of the new state (Mix64 adds the step itself).
std::uint64_t RandomStream::Next() noexcept {
    const std::uint64_t before = state_;
    state_ += Golden;
    return Mix64(before);
}

double RandomStream::Unit() noexcept { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

std::uint64_t RandomStream::Below(std::uint64_t n) noexcept { return Next() % n; }

}  // namespace bootload::sim
