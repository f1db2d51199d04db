#include "protocol/FlashImage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <tuple>
#include <utility>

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
class RawLinesCrc {
public:
    explicit RawLinesCrc(std::uint16_t start) : FCrc(start) {}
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

// Walks the lines of hex once, in list order: crc2 over the raw bytes of every
// line, the bases that address records set, and the place of every data line.
// A data line wholly inside the window goes to inside(offset, data, count),
// which returns false to end the walk there; the others are counted in range
// as outside. False when inside ended the walk.
template <class Inside>
bool WalkLines(const THEXEditer& hex, FlashRange& range, std::uint16_t& crc2, Inside inside) {
    RawLinesCrc raw(0);
    std::uint64_t segmentBase = 0;
    std::uint64_t linearBase = 0;
    const std::int32_t count = hex.Count();
    for (LineCursor line = hex.LinesFrom(0); line.Index() < count; ++line) {
        const std::uint8_t* d = (*line).Data;
        raw.Add(d);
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
        if (m >= BootFlashCutOff) {
            range.UnverifiedLines.push_back(line.Index());
            continue;
        }
        const std::uint64_t a = FlashOffset(m);
        if (a >= FlashImageSize || FlashImageSize - a < c) {
            // Not wholly inside the window: never written, never counted.
            if (!range.FirstOutside) range.FirstOutside = OutsideLine{line.Index(), m, c};
            ++range.OutsideCount;
            continue;
        }
        if (!inside(a, d + 4, c)) return false;
    }
    crc2 = raw.Finish();
    return true;
}

// The end of a range whose last byte written is just below hi: rounded up to 4.
constexpr std::uint64_t RangeEnd(std::uint64_t hi) noexcept { return hi % 4 == 0 ? hi : hi + 4 - hi % 4; }

void SetRange(FlashRange& range, std::uint64_t lo, std::uint64_t end, std::uint16_t crc) {
    range.HasRange = true;
    range.Start = FlashBase + lo;
    range.Size = end - lo;
    range.CRC = crc;
}

// The CRC-16 of bytes given piece by piece, gathered into runs long enough
// for the fast CRC: a file's data lines hold 16 bytes or so each.
class CrcStream {
public:
    void Put(const std::uint8_t* p, std::size_t n) {
        if (FUsed + n > Room) Flush();
        CopyData(FBuf.get() + FUsed, p, n);  // n is a line's count: below Room
        FUsed += n;
    }
    // n bytes of erased flash.
    void PutErased(std::uint64_t n) {
        while (n > 0) {
            if (FUsed == Room) Flush();
            const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, Room - FUsed));
            std::memset(FBuf.get() + FUsed, 0xFF, k);
            FUsed += k;
            n -= k;
        }
    }
    std::uint16_t Finish() {
        Flush();
        return FCrc;
    }

private:
    static constexpr std::size_t Room = 64 * 1024;
    void Flush() {
        FCrc = CalcCRCFrom(FCrc, FBuf.get(), static_cast<std::int64_t>(FUsed));
        FUsed = 0;
    }
    std::unique_ptr<std::uint8_t[]> FBuf = std::make_unique_for_overwrite<std::uint8_t[]>(Room);
    std::size_t FUsed = 0;
    std::uint16_t FCrc = 0;
};

// The range and its CRC straight from the lines, with no image, when every
// data line lies at or above the end of the one before (how nearly every file
// is written: gaps read as erased flash). False at the first line that goes
// back or overlaps: only an image can tell which byte is written last there.
bool StreamRange(const THEXEditer& hex, FlashRange& range, std::uint16_t& crc2) {
    CrcStream crc;
    bool any = false;
    std::uint64_t lo = 0;
    std::uint64_t hi = 0;  // end of the bytes given to crc so far
    const bool inOrder = WalkLines(hex, range, crc2, [&](std::uint64_t a, const std::uint8_t* d, std::uint8_t c) {
        if (!any) {
            any = true;
            lo = hi = a - a % 4;
        }
        if (a < hi) return false;
        crc.PutErased(a - hi);
        crc.Put(d, c);
        hi = a + c;
        return true;
    });
    if (!inOrder) return false;
    if (any) {
        const std::uint64_t end = RangeEnd(hi);
        crc.PutErased(end - hi);
        SetRange(range, lo, end, crc.Finish());
    }
    return true;
}

// Lays the data lines into the window w (FlashImageSize bytes, of which only
// the range is touched) and gives their range, its CRC and crc2. The bytes
// that the lines cover so far, [lo, hi) with lo a multiple of 4, hold 0xFF or
// what a line wrote: a line beyond them first fills the gap with 0xFF, so
// nothing is filled twice, and a later line overwrites an earlier one
// wherever they meet.
void LayLines(const THEXEditer& hex, std::uint8_t* w, FlashRange& range, std::uint16_t& crc2) {
    bool any = false;
    std::uint64_t lo = 0;
    std::uint64_t hi = 0;
    const auto fill = [&](std::uint64_t from, std::uint64_t to) {
        if (from < to) std::memset(w + from, 0xFF, to - from);
    };
    WalkLines(hex, range, crc2, [&](std::uint64_t a, const std::uint8_t* d, std::uint8_t c) {
        const std::uint64_t b = a + c;
        if (!any) {
            any = true;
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
        CopyData(w + a, d, c);
        return true;
    });
    if (!any) return;  // no data line inside the window: no range
    const std::uint64_t end = RangeEnd(hi);
    fill(hi, end);
    SetRange(range, lo, end, CalcCRC(w + lo, static_cast<std::int64_t>(end - lo)));
}

}  // namespace

VirtualFlashImage::VirtualFlashImage(const THEXEditer& hex) {
    if (StreamRange(hex, FRange, FCrc2)) return;
    // Lines that go back or overlap: lay them into a window; only the range
    // is touched, so only the range takes memory, and only for this moment.
    FRange = {};
    const auto window = std::make_unique_for_overwrite<std::uint8_t[]>(FlashImageSize);
    LayLines(hex, window.get(), FRange, FCrc2);
}

FlashRange BuildFlashImage(const THEXEditer& hex, std::uint8_t* image) {
    std::memset(image, 0xFF, FlashImageSize);
    FlashRange range;
    std::uint16_t crc2 = 0;
    LayLines(hex, image, range, crc2);
    return range;
}

std::vector<std::int32_t> BootFlashLines(const THEXEditer& hex) {
    FlashRange range;
    std::uint16_t crc2 = 0;
    WalkLines(hex, range, crc2, [](std::uint64_t, const std::uint8_t*, std::uint8_t) { return true; });
    return std::move(range.UnverifiedLines);
}

std::string FlashRangeText() {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%08llX-0x%08llX", static_cast<unsigned long long>(FlashBase),
                  static_cast<unsigned long long>(FlashBase + FlashImageSize - 1));
    return buf;
}

std::string OutsideText(const FlashRange& r) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%u data bytes at 0x%08llX lie outside the flash image ",
                  static_cast<unsigned>(r.FirstOutside->Count),
                  static_cast<unsigned long long>(r.FirstOutside->Address));
    return buf + FlashRangeText() + " (" + std::to_string(r.OutsideCount) + " such lines)";
}

std::uint16_t CalcHexCRC(const THEXEditer& hex, std::uint16_t crc2) {
    RawLinesCrc crc(crc2);
    const std::int32_t count = hex.Count();
    for (LineCursor line = hex.LinesFrom(0); line.Index() < count; ++line) crc.Add((*line).Data);
    return crc.Finish();
}

}  // namespace bootload
