// SHA-256 (FIPS 180-4) of a byte stream, for the history's record of which
// file a controller was given: fed in pieces as the file is read (update/Load.h),
// read once at the end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace bootload::update {

class Sha256 {
public:
    Sha256();
    void Add(std::span<const std::uint8_t> bytes);
    // The digest of everything added; the hash is spent after it.
    std::array<std::uint8_t, 32> Finish();

private:
    void Block(const std::uint8_t* block);
    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> pending_{};
    std::size_t pendingSize_ = 0;
    std::uint64_t length_ = 0;  // bytes added
};

// The digest in 64 lower-case hexadecimal digits.
std::string HexDigest(const std::array<std::uint8_t, 32>& digest);

}  // namespace bootload::update
