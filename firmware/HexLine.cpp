/*
 * Rebuilds a full record from raw bytes, so that the texts need not be stored.
 */
#include "firmware/HexLine.h"

#include <algorithm>

#include "firmware/HexRecord.h"

namespace bootload {

namespace {
const char kUpperHex[] = "0123456789ABCDEF";
}

// For count 16, n is 21: Str gets 43 characters, SData 32 from position 9, SChSum the two at 41.
// CType, ChSum and the Data bytes behind n stay zero.
RHexLine RecordFromBytes(const std::uint8_t* bytes) {
    RHexLine r;
    const std::size_t count = bytes[0];
    const std::size_t n = HexRecordBytes(bytes[0]);
    std::copy_n(bytes, n, r.Data.begin());
    r.Str.resize(1 + 2 * n);
    r.Str[0] = ':';
    for (std::size_t i = 0; i < n; ++i) {
        r.Str[1 + 2 * i] = kUpperHex[bytes[i] >> 4];
        r.Str[2 + 2 * i] = kUpperHex[bytes[i] & 0x0F];
    }
    r.SLen.assign(r.Str, 1, 2);
    r.SAdr.assign(r.Str, 3, 4);
    r.SType.assign(r.Str, 7, 2);
    r.SData.assign(r.Str, 9, 2 * count);
    r.SChSum.assign(r.Str, 9 + 2 * count, 2);
    r.LenHex = static_cast<std::uint8_t>(n);
    r.Len = static_cast<std::uint8_t>(count);
    return r;
}

}  // namespace bootload
