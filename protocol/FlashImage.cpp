#include "protocol/FlashImage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "protocol/FrameCodec.h"
#include "protocol/Wire.h"

namespace bootload {

namespace {

// A line's data bytes into the image, eight at a time: a copy of a size known
// only at run time would otherwise cost more than the few bytes it moves.
void CopyData(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) std::memcpy(to + k, from + k, 8);
    for (; k < n; ++k) to[k] = from[k];
}

// Calls fn(index, mapped address, count, data bytes) for every data line
// below the boot flash, in list order, under the bases the lines before it
// set.
template <class F>
void ForEachDataLine(const THEXEditer& hex, F&& fn) {
    std::uint64_t segmentBase = 0;
    std::uint64_t linearBase = 0;
    const std::int32_t count = hex.Count();
    for (TLineCursor line = hex.LinesFrom(0); line.Index() < count; ++line) {
        const std::uint8_t* d = (*line).Data;
        // A hand-made record may claim more data bytes than Data (256 bytes) holds.
        const std::uint8_t c = std::min<std::uint8_t>(d[0], 256 - 4);
        const std::uint8_t t = d[3];
        if (c == 0) continue;
        if (t == RecSegment) {
            segmentBase = (std::uint64_t{d[4]} * 256 + d[5]) * 16;
            linearBase = 0;
        } else if (t == RecLinear) {
            linearBase = (std::uint64_t{d[4]} * 256 + d[5]) * 65536;
            segmentBase = 0;
        } else if (t != RecData) {
            segmentBase = linearBase = 0;
        } else {
            const std::uint64_t m = MapAddress(std::uint64_t{d[1]} * 256 + d[2] + linearBase + segmentBase);
            if (m < BootFlashCutOff) fn(line.Index(), m, c, d + 4);
        }
    }
}

bool WhollyInside(std::uint64_t m, std::uint8_t c) {
    const std::uint64_t offset = FlashOffset(m);
    return offset < FlashImageSize && FlashImageSize - offset >= c;
}

}  // namespace

TVirtualFlash::TVirtualFlash(const THEXEditer& hex) {
    // First the range, from the lines that lie wholly inside the window;
    // the others are never written, never counted.
    std::uint64_t lowest = 0xFFFFFFFF;
    std::uint64_t end = 0;
    ForEachDataLine(hex, [&](std::int32_t i, std::uint64_t m, std::uint8_t c, const std::uint8_t*) {
        if (!WhollyInside(m, c)) {
            if (!FRange.FirstOutside) FRange.FirstOutside = TOutsideLine{i, m, c};
            ++FRange.OutsideCount;
            return;
        }
        end = std::max(end, m + c);
        lowest = std::min(lowest, m);
    });
    if (end == 0) return;  // no data line inside the window: no range
    lowest -= lowest % 4;
    if (end % 4 != 0) end += 4 - end % 4;
    FRange.HasRange = true;
    FRange.Start = lowest;
    FRange.Size = end - lowest;

    // Then the bytes. Bytes below `filled` hold 0xFF or what a line wrote;
    // a line above it first fills the gap, so nothing is filled twice and a
    // later line still overwrites an earlier one wherever they meet.
    FBytes = std::make_unique_for_overwrite<std::uint8_t[]>(FRange.Size);
    std::uint8_t* const span = FBytes.get();
    std::uint64_t filled = 0;
    ForEachDataLine(hex, [&](std::int32_t, std::uint64_t m, std::uint8_t c, const std::uint8_t* data) {
        if (!WhollyInside(m, c)) return;
        const std::uint64_t at = m - lowest;
        if (at > filled) std::memset(span + filled, 0xFF, at - filled);
        CopyData(span + at, data, c);
        filled = std::max(filled, at + c);
    });
    std::memset(span + filled, 0xFF, FRange.Size - filled);
    FRange.CRC = CalcCRC(span, static_cast<std::int64_t>(FRange.Size));
}

std::uint8_t TVirtualFlash::At(std::uint64_t address) const noexcept {
    const std::uint64_t at = address - FRange.Start;  // below the start: far beyond the size
    return FRange.HasRange && at < FRange.Size ? FBytes[at] : 0xFF;
}

void TVirtualFlash::CopyTo(std::uint8_t* window) const noexcept {
    std::memset(window, 0xFF, FlashImageSize);
    if (FRange.HasRange) std::memcpy(window + FlashOffset(FRange.Start), FBytes.get(), FRange.Size);
}

TFlashRange BuildFlashImage(const THEXEditer& hex, std::uint8_t* image) {
    const TVirtualFlash flash(hex);
    flash.CopyTo(image);
    return flash.Range();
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
        const std::uint8_t n = static_cast<std::uint8_t>(d[0] + HexRecordOverhead);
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
