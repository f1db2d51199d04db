#include "protocol/FlashImage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <tuple>

#include "firmware/HexRecord.h"
#include "protocol/Crc16.h"

namespace bootload {

namespace {

// Data bytes a line's Data has room for behind the record's header.
constexpr auto DataRoom = static_cast<std::uint8_t>(std::tuple_size_v<decltype(RHexLine::Data)> - HexRecordHeaderBytes);

// A line's data bytes into the image, eight at a time: a copy of a size known
// only at run time would otherwise cost more than the few bytes it moves.
void CopyData(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) std::memcpy(to + k, from + k, 8);
    for (; k < n; ++k) to[k] = from[k];
}

// The CRC-16 of the raw bytes of lines given one after the other; lines whose
// bytes lie back to back in memory (as the reader keeps them) are taken as one
// range.
class TRawLinesCrc {
public:
    explicit TRawLinesCrc(std::uint16_t start) : FCrc(start) {}
    void Add(const std::uint8_t* d) {
        const auto n = static_cast<std::uint8_t>(HexRecordBytes(d[0]));  // taken modulo 256
        if (d == FRun + FRunLength) {
            FRunLength += n;
            return;
        }
        FCrc = CalcCRCFrom(FCrc, FRun, static_cast<std::int64_t>(FRunLength));
        FRun = d;
        FRunLength = n;
    }
    std::uint16_t Finish() const { return CalcCRCFrom(FCrc, FRun, static_cast<std::int64_t>(FRunLength)); }

private:
    std::uint16_t FCrc;
    const std::uint8_t* FRun = nullptr;
    std::size_t FRunLength = 0;
};

}  // namespace

TVirtualFlash::TVirtualFlash(const THEXEditer& hex) {
    // One walk over the lines. The bytes that the lines inside the window
    // cover so far, [lo, hi) as window offsets with lo a multiple of 4, hold
    // 0xFF or what a line wrote: a line beyond them first fills the gap with
    // 0xFF, so nothing is filled twice, and a later line overwrites an earlier
    // one wherever they meet. Only those bytes of the window are touched.
    TRawLinesCrc crc2(0);
    std::uint64_t segmentBase = 0;
    std::uint64_t linearBase = 0;
    std::uint64_t lo = 0;
    std::uint64_t hi = 0;
    std::uint8_t* w = nullptr;
    const auto fill = [&](std::uint64_t from, std::uint64_t to) {
        if (from < to) std::memset(w + from, 0xFF, to - from);
    };
    const std::int32_t count = hex.Count();
    for (TLineCursor line = hex.LinesFrom(0); line.Index() < count; ++line) {
        const std::uint8_t* d = (*line).Data;
        crc2.Add(d);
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
        const std::uint64_t m = MapAddress(std::uint64_t{d[1]} * 256 + d[2] + linearBase + segmentBase);
        if (m >= BootFlashCutOff) continue;
        const std::uint64_t a = FlashOffset(m);
        if (a >= FlashImageSize || FlashImageSize - a < c) {
            // Not wholly inside the window: never written, never counted.
            if (!FRange.FirstOutside) FRange.FirstOutside = TOutsideLine{line.Index(), m, c};
            ++FRange.OutsideCount;
            continue;
        }
        const std::uint64_t b = a + c;
        if (!w) {
            FWindow = std::make_unique_for_overwrite<std::uint8_t[]>(FlashImageSize);  // touched where written
            w = FWindow.get();
            lo = hi = a - a % 4;
        }
        if (a < lo) {
            fill(a - a % 4, a);
            fill(b, lo);
            lo = a - a % 4;
        }
        if (b > hi) {
            fill(hi, a);
            hi = b;
        }
        CopyData(w + a, d + 4, c);
    }
    FCrc2 = crc2.Finish();
    if (!w) return;  // no data line inside the window: no range
    const std::uint64_t end = hi % 4 == 0 ? hi : hi + 4 - hi % 4;
    fill(hi, end);
    FRange.HasRange = true;
    FRange.Start = FlashBase + lo;
    FRange.Size = end - lo;
    FRange.CRC = CalcCRC(w + lo, static_cast<std::int64_t>(FRange.Size));
}

std::uint8_t TVirtualFlash::At(std::uint64_t address) const noexcept {
    const std::uint64_t at = address - FRange.Start;  // below the start: far beyond the size
    return FRange.HasRange && at < FRange.Size ? Bytes()[at] : 0xFF;
}

void TVirtualFlash::CopyTo(std::uint8_t* window) const noexcept {
    std::memset(window, 0xFF, FlashImageSize);
    if (FRange.HasRange) std::memcpy(window + FlashOffset(FRange.Start), Bytes(), FRange.Size);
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
    TRawLinesCrc crc(crc2);
    const std::int32_t count = hex.Count();
    for (TLineCursor line = hex.LinesFrom(0); line.Index() < count; ++line) crc.Add((*line).Data);
    return crc.Finish();
}

}  // namespace bootload
