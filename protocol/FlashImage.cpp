#include "protocol/FlashImage.h"

#include <cstdio>
#include <cstring>

#include "protocol/FrameCodec.h"
#include "protocol/Wire.h"

namespace bootload {

TFlashRange BuildFlashImage(const THEXEditer& hex, std::uint8_t* image) {
    std::memset(image, 0xFF, FlashImageSize);
    std::uint64_t lowest = 0xFFFFFFFF;
    std::uint64_t end = 0;
    std::uint64_t segmentBase = 0;
    std::uint64_t linearBase = 0;
    TFlashRange r;

    for (std::int32_t i = 0; i < hex.Count(); ++i) {
        const auto& d = hex[i].Data;
        const std::uint8_t c = d[0];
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
        std::memcpy(image + offset, &d[4], c);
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
    for (const RHexLine& line : hex) {
        const std::uint8_t n = static_cast<std::uint8_t>(line.Data[0] + HexRecordOverhead);
        crc2 = CalcCRCFrom(crc2, line.Data.data(), n);
    }
    return crc2;
}

}  // namespace bootload
