#include "protocol/HoldsRanges.h"

#include <cstdio>

#include "protocol/Crc16.h"
#include "protocol/FlashImage.h"

namespace bootload {

namespace {

// "0x9D000000-0x9D0047FF": the addresses of size bytes from start (size > 0).
std::string Span(std::uint64_t start, std::uint64_t size) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%08llX-0x%08llX", static_cast<unsigned long long>(start),
                  static_cast<unsigned long long>(start + size - 1));
    return text;
}

}  // namespace

std::vector<HoldsRange> HoldsRanges(const THEXEditer& hex) {
    std::vector<std::uint8_t> image(FlashImageSize);
    const TFlashRange range = BuildFlashImage(hex, image.data());
    std::vector<HoldsRange> ranges;
    if (!range.HasRange || range.FirstOutside) return ranges;

    const auto add = [&](std::uint64_t start, std::uint64_t size, std::string what, bool erased) {
        if (size == 0) return;
        HoldsRange r;
        r.Request.Start = static_cast<std::uint32_t>(start);
        r.Request.Size = static_cast<std::uint32_t>(size);
        r.Request.Crc = CalcCRC(image.data() + FlashOffset(start), static_cast<std::int64_t>(size));
        r.What = std::move(what).append(" ").append(Span(start, size));
        r.Erased = erased;
        ranges.push_back(std::move(r));
    };
    const std::uint64_t end = range.Start + range.Size;
    // Halves on a 4-byte boundary when the range has room for one, else on 2
    // bytes (a CRC-16 of two bytes tells every content apart).
    const std::uint64_t half = range.Size >= 8 ? range.Size / 2 / 4 * 4 : range.Size / 2;
    // Asked in this order, the two erased parts (of equal CRCs when of equal
    // sizes) are never asked one right after the other, so that a late
    // answer to one cannot pass for the other's.
    add(range.Start, range.Size, "the file's range", false);
    add(FlashBase, range.Start - FlashBase, "the erased flash below the file's range", true);
    add(range.Start, half, "the first half of the file's range", false);
    add(end, FlashBase + FlashImageSize - end, "the erased flash above the file's range", true);
    add(range.Start + half, range.Size - half, "the second half of the file's range", false);
    return ranges;
}

}  // namespace bootload
