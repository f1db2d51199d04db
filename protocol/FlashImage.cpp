#include "protocol/FlashImage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <tuple>

#include "firmware/HexRecord.h"
#include "protocol/Crc16.h"

namespace bootload {

namespace {

// A line's data bytes into the image, eight at a time: a copy of a size known
// only at run time would otherwise cost more than the few bytes it moves.
// Data bytes a line's Data has room for behind the record's header.
constexpr auto DataRoom = static_cast<std::uint8_t>(std::tuple_size_v<decltype(RHexLine::Data)> - HexRecordHeaderBytes);

void CopyData(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) std::memcpy(to + k, from + k, 8);
    for (; k < n; ++k) to[k] = from[k];
}
}  // namespace

TFlashRange BuildFlashImage(const THEXEditer& hex, std::uint8_t* image) {
    std::memset(image, 0xFF, FlashImageSize);
    std::uint64_t lowest = 0xFFFFFFFF;
    std::uint64_t end = 0;
    std::uint64_t segmentBase = 0;
    std::uint64_t linearBase = 0;
    TFlashRange r;

    const std::int32_t count = hex.Count();
    for (TLineCursor line = hex.LinesFrom(0); line.Index() < count; ++line) {
        const std::int32_t i = line.Index();
        const std::uint8_t* d = (*line).Data;
        // A hand-made record may claim more data bytes than Data holds.
        const std::uint8_t c = std::min<std::uint8_t>(d[0], DataRoom);
        const std::uint8_t t = d[3];
        if (c == 0) continue;
        if (t == RecSegment) {
            segmentBase = (std::uint64_t{d[4]} * 256 + d[5]) * 16;
            linearBase = 0;
            continue;
        }
        if (t == RecLinear) {
            linearBase = (std::uint64_t{d[4]} * 256 + d[5]) * 65536;
            segmentBase = 0;
            continue;
        }
        if (t != RecData) {
            segmentBase = linearBase = 0;
            continue;
        }
        const std::uint64_t address = std::uint64_t{d[1]} * 256 + d[2] + linearBase + segmentBase;
        const std::uint64_t m = MapAddress(address);
        if (m >= BootFlashCutOff) continue;
        const std::uint64_t offset = FlashOffset(m);
        if (offset >= FlashImageSize || FlashImageSize - offset < c) {
            // Not wholly inside the image: never written, never counted.
            if (!r.FirstOutside) r.FirstOutside = TOutsideLine{i, m, c};
            ++r.OutsideCount;
            continue;
        }
        if (m + c > end) end = m + c;
        if (m < lowest) lowest = m;
        CopyData(image + offset, d + 4, c);
    }

    if (end == 0) return r;  // no data line inside the image: no range
    lowest -= lowest % 4;
    if (end % 4 != 0) end += 4 - end % 4;
    r.HasRange = true;
    r.Start = lowest;
    r.Size = end - lowest;
    r.CRC = CalcCRC(image + FlashOffset(lowest), static_cast<std::int64_t>(r.Size));
    return r;
}

std::string FlashRangeText() {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%08llX-0x%08llX", static_cast<unsigned long long>(FlashBase),
                  static_cast<unsigned long long>(FlashBase + FlashImageSize - 1));
    return buf;
}

std::string OutsideText(const TFlashRange& r) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%u data bytes at 0x%08llX lie outside the flash image ",
                  static_cast<unsigned>(r.FirstOutside->Count),
                  static_cast<unsigned long long>(r.FirstOutside->Address));
    return buf + FlashRangeText() + " (" + std::to_string(r.OutsideCount) + " such lines)";
}

std::uint16_t CalcHexCRC(const THEXEditer& hex, std::uint16_t crc2) {
    // Lines whose bytes lie back to back in memory are taken as one range.
    const std::uint8_t* run = nullptr;
    std::size_t runLength = 0;
    const std::int32_t count = hex.Count();
    for (TLineCursor line = hex.LinesFrom(0); line.Index() < count; ++line) {
        const std::uint8_t* d = (*line).Data;
        const auto n = static_cast<std::uint8_t>(HexRecordBytes(d[0]));  // taken modulo 256
        if (d == run + runLength) {
            runLength += n;
            continue;
        }
        crc2 = CalcCRCFrom(crc2, run, static_cast<std::int64_t>(runLength));
        run = d;
        runLength = n;
    }
    crc2 = CalcCRCFrom(crc2, run, static_cast<std::int64_t>(runLength));
    return crc2;
}

}  // namespace bootload
