// What an Intel HEX record is made of, as raw bytes:
//
//   count | address high | address low | type | count data bytes | checksum
//
// The reader, the flash image, the simulated controller and the tests take
// the record types and sizes from here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bootload {

// Record types.
enum HexRecordType : std::uint8_t {
    RecData = 0,
    RecEndOfFile = 1,
    RecSegment = 2,       // extended segment address: base = value * 16
    RecStartSegment = 3,  // start segment address
    RecLinear = 4,        // extended linear address: base = value * 65536
    RecStartLinear = 5,   // start linear address
};

// Raw bytes before the data: count, address (2), type.
constexpr std::size_t HexRecordHeaderBytes = 4;
// Raw bytes of a record besides its data: the header and the checksum.
constexpr std::size_t HexRecordOverhead = HexRecordHeaderBytes + 1;
// Largest count the reader accepts: the record of its longest line.
constexpr std::size_t HexMaxRecordCount = 250;
// Longest line that holds a record: ":" and two digits for every raw byte.
constexpr std::size_t HexMaxLineLength = 1 + 2 * (HexMaxRecordCount + HexRecordOverhead);
// Shortest line that holds a record (count 0).
constexpr std::size_t HexMinLineLength = 1 + 2 * HexRecordOverhead;

// Raw bytes of the record whose count is count.
constexpr std::size_t HexRecordBytes(std::uint8_t count) noexcept { return count + HexRecordOverhead; }

}  // namespace bootload
