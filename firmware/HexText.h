// Small text and record helpers shared by everything that reads or writes
// Intel HEX lines: the record checksum and ASCII-only upper-casing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bootload {

// The checksum byte of a record whose other bytes (count, address high,
// address low, type, data) are bytes[0..count-1]: the two's complement of
// their sum, so that all bytes of a good record add up to 0 modulo 256.
constexpr std::uint8_t HexLineChecksum(const std::uint8_t* bytes, std::size_t count) noexcept {
    unsigned sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += bytes[i];
    return static_cast<std::uint8_t>(0x100U - (sum & 0xFFU));
}

// Upper-cases ASCII letters only; every other byte (UTF-8 included) is kept.
constexpr char AsciiUpper(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string AsciiUpper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = AsciiUpper(c);
    return out;
}

}  // namespace bootload
