/*
 * Hashes a stream in blocks of 64 bytes. Add sends whole blocks to Block and keeps the remainder
 * in pending_, so the digest does not depend on how the input was cut into pieces. Finish pads
 * through Add itself, then reads the digest out of state_. That changes the state for good, so one
 * object serves one stream.
 */
#include "update/Sha256.h"

#include <bit>

namespace bootload::update {

namespace {

// One constant per round, in round order; a changed digit would change the digests.
constexpr std::array<std::uint32_t, 64> K{
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

}  // namespace

Sha256::Sha256()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void Sha256::Block(const std::uint8_t* block) {
    std::array<std::uint32_t, 64> w{};
    // Words are read high byte first: 01 02 03 04 gives 0x01020304. The casts come before the
    // shifts, because a byte promoted to int could be shifted into the sign bit.
    for (std::size_t i = 0; i < 16; ++i)
        w[i] = static_cast<std::uint32_t>(block[4 * i]) << 24 | static_cast<std::uint32_t>(block[4 * i + 1]) << 16 |
               static_cast<std::uint32_t>(block[4 * i + 2]) << 8 | static_cast<std::uint32_t>(block[4 * i + 3]);
    // Each later word mixes four earlier ones; w[16] takes w[0], w[1], w[9] and w[14].
    for (std::size_t i = 16; i < 64; ++i) {
        const std::uint32_t s0 = std::rotr(w[i - 15], 7) ^ std::rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = std::rotr(w[i - 2], 17) ^ std::rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    // The rounds work on a copy, as the old state is added back at the end.
    std::array<std::uint32_t, 8> v = state_;
    for (std::size_t i = 0; i < 64; ++i) {
        const std::uint32_t s1 = std::rotr(v[4], 6) ^ std::rotr(v[4], 11) ^ std::rotr(v[4], 25);
        // Takes the bit of v[5] where v[4] has a 1, and that of v[6] where it has a 0.
        const std::uint32_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
        const std::uint32_t t1 = v[7] + s1 + ch + K[i] + w[i];
        const std::uint32_t s0 = std::rotr(v[0], 2) ^ std::rotr(v[0], 13) ^ std::rotr(v[0], 22);
        const std::uint32_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
        const std::uint32_t t2 = s0 + maj;
        // The list is built from the old values before it is assigned, so no element sees a new
        // one.
        v = {t1 + t2, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
    }
    for (std::size_t i = 0; i < 8; ++i) state_[i] += v[i];
}

// Between calls pendingSize_ stays below 64. With 10 bytes pending, 100 more complete one block
// with 54 and leave 46 pending.
void Sha256::Add(std::span<const std::uint8_t> bytes) {
    length_ += bytes.size();
    std::size_t at = 0;
    if (pendingSize_ > 0) {
        while (pendingSize_ < 64 && at < bytes.size()) pending_[pendingSize_++] = bytes[at++];
        if (pendingSize_ < 64) return;
        Block(pending_.data());
        pendingSize_ = 0;
    }
    for (; bytes.size() - at >= 64; at += 64) Block(bytes.data() + at);
    while (at < bytes.size()) pending_[pendingSize_++] = bytes[at++];
}

std::array<std::uint8_t, 32> Sha256::Finish() {
    // Taken before the padding, since Add counts those bytes in length_ too.
    const std::uint64_t bits = length_ * 8;
    const std::uint8_t one = 0x80;
    Add({&one, 1});
    // Zeros run up to byte 56, leaving 8 for the length. If 60 bytes are pending after the 0x80, 4
    // zeros end that block and 56 more fill the next.
    const std::uint8_t zero = 0;
    while (pendingSize_ != 56) Add({&zero, 1});
    std::array<std::uint8_t, 8> size{};
    for (std::size_t i = 0; i < 8; ++i) size[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    // Brings the block to exactly 64 bytes, so Add hashes it and nothing stays pending.
    Add(size);
    std::array<std::uint8_t, 32> digest{};
    for (std::size_t i = 0; i < 8; ++i)
        for (std::size_t j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * j));
    return digest;
}

std::string HexDigest(const std::array<std::uint8_t, 32>& digest) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t b : digest) {
        text.push_back(Digits[b >> 4]);
        text.push_back(Digits[b & 15]);
    }
    return text;
}

}  // namespace bootload::update
