// CRC-16/XMODEM: polynomial 0x1021, initial value 0, not reflected, no final
// xor; the check value over "123456789" is 0x31C3. It protects every frame
// and gives the verify its image CRC.
#pragma once

#include <cstdint>

namespace bootload {

// The CRC of count bytes from data; a count of 0 or less gives 0.
std::uint16_t CalcCRC(const std::uint8_t* data, std::int64_t count) noexcept;
// The same, continued from start (its low 16 bits): CalcCRCFrom(CalcCRC(a), b)
// is the CRC of a followed by b. A count of 0 or less gives start.
std::uint16_t CalcCRCFrom(std::uint32_t start, const std::uint8_t* data, std::int64_t count) noexcept;

}  // namespace bootload
