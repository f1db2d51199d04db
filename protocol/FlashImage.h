// The image of the controller's program flash, built from the data lines of a
// HEX file, and the address range and CRC-16 that a verify request carries.
//
// Byte k of the flash window stands for address 0x9D000000 + k; the window is
// 10 MiB. All address arithmetic is unsigned 64-bit, so nothing can wrap into
// the window from outside it.
//
// The range runs from the lowest byte written (rounded down to 4) to the
// highest (its end rounded up to 4), 0xFF where no line wrote; every byte of
// the window outside it is 0xFF too, so the range, its CRC and the outside
// lines are those of a full 10 MiB image, at a cost in proportion to the
// firmware.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "firmware/UAPHexEdit.h"

namespace bootload {

constexpr std::uint64_t FlashBase = 0x9D000000;
constexpr std::uint64_t FlashImageSize = 0xA00000;     // 10 MiB
constexpr std::uint64_t BootFlashCutOff = 0x9FC00000;  // mapped addresses from here are left out

// Address with bit 31 set (physical or cached address -> the image's view).
constexpr std::uint64_t MapAddress(std::uint64_t a) noexcept { return a | 0x80000000ull; }
// Image offset of a mapped address, modulo 2^64 (below the base: far outside).
constexpr std::uint64_t FlashOffset(std::uint64_t a) noexcept { return a - FlashBase; }

// A data line that did not lie wholly inside the image: it is left out of the
// image and the range, and the verify refuses to report on such a file.
struct OutsideLine {
    std::int32_t Index = 0;     // list index (line number - 1)
    std::uint64_t Address = 0;  // mapped address of its first byte
    std::uint8_t Count = 0;
};

struct FlashRange {
    bool HasRange = false;    // false: no data line inside the image
    std::uint64_t Start = 0;  // rounded down to a multiple of 4
    std::uint64_t Size = 0;   // end rounded up to a multiple of 4, minus Start
    std::uint16_t CRC = 0;    // CRC-16 of the range of the image
    std::optional<OutsideLine> FirstOutside;
    std::int32_t OutsideCount = 0;
    // Data lines at mapped addresses BootFlashCutOff and up (the boot flash):
    // the write sends them, but no verify range holds them, so nothing the
    // controller answers confirms them. List indices, in file order.
    std::vector<std::int32_t> UnverifiedLines;
};

// What a verify needs of one file: its range with the CRC, and crc2 from 0.
// Made once, then only read (several clients may share one). When every data
// line lies at or above the end of the one before, as in nearly every file,
// they come straight from the lines; otherwise from an image of the range,
// laid for the moment and let go.
class VirtualFlashImage {
public:
    // No file: no range.
    VirtualFlashImage() = default;
    explicit VirtualFlashImage(const THEXEditer& hex);

    const FlashRange& Range() const noexcept { return FRange; }
    // CalcHexCRC(hex, 0) of the file.
    std::uint16_t Crc2() const noexcept { return FCrc2; }

private:
    FlashRange FRange;
    std::uint16_t FCrc2 = 0;
};

// The whole window (FlashImageSize bytes at image) as the controller's flash
// would hold it after hex is written, the range laid into 0xFF; and its range
// and CRC (the same as VirtualFlashImage(hex) gives).
FlashRange BuildFlashImage(const THEXEditer& hex, std::uint8_t* image);

// The data lines of hex in the boot flash (FlashRange::UnverifiedLines),
// without the image: a walk over the lines.
std::vector<std::int32_t> BootFlashLines(const THEXEditer& hex);

// The image's addresses as messages name them: "0x9D000000-0x9D9FFFFF".
std::string FlashRangeText();

// The first line outside the image and how many there are, for a message that
// names the line itself before it: "4 data bytes at 0x80010000 lie outside the
// flash image 0x9D000000-0x9D9FFFFF (1 such lines)". r.FirstOutside must be set.
std::string OutsideText(const FlashRange& r);

// CRC-16 continued from crc2 over the raw bytes (HexRecordBytes of its count) of every line.
std::uint16_t CalcHexCRC(const THEXEditer& hex, std::uint16_t crc2);

}  // namespace bootload
