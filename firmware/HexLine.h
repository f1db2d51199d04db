// One line of an Intel HEX file: the record the reader hands out, and the raw
// bytes that the write, the verify and the image build read.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace bootload {

// One line of the HEX file, held by value. Field order is part of the record's
// meaning (it mirrors the file's layout), keep it.
struct RHexLine {
    std::string Str;                       // trimmed, upper-cased line text
    std::array<std::uint8_t, 256> Data{};  // count, adr hi, adr lo, type, data..., checksum
    std::string SLen;                      // chars 2..3
    std::string SAdr;                      // chars 4..7
    std::string SType;                     // chars 8..9
    std::string SData;                     // chars 10..9+2*count
    std::string SChSum;                    // checksum text as the file gives it
    std::uint8_t LenHex = 0;               // bytes converted into Data (count + 5 when accepted)
    std::uint8_t CType = 0;                // never filled in; the type is Data[3]
    std::uint8_t Len = 0;                  // byte count, value of SLen
    std::uint8_t ChSum = 0;                // only set on the scratch copy that checks the line

    bool operator==(const RHexLine&) const = default;
};

// The raw bytes of a line: count, address high, address low, type, data,
// checksum. The first LenHex bytes are the line's; for a line that the reader
// accepted LenHex is Data[0] + 5 and Data holds exactly those.
struct LineBytes {
    const std::uint8_t* Data = nullptr;
    std::uint8_t LenHex = 0;
};

// The record of an accepted line, from its raw bytes (bytes[0] + 5 of them,
// bytes[0] at most 250): the text fields are the bytes in upper-case
// hexadecimal, as the reader cuts them from the line.
RHexLine RecordFromBytes(const std::uint8_t* bytes);

}  // namespace bootload
