// Fuzzes FrameCodec::UnpackRX with arbitrary datagrams.
//
// Checks, besides the sanitizers: an accepted frame has 3..101 decoded bytes
// whose last two are the CRC of the others; RXLen changes only on success;
// nothing outside RXBuff is written; and the result agrees with a plain model
// of the decoding rules that gathers without any bound.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "protocol/FrameCodec.h"

using bootload::CalcCRC;
using bootload::FrameCodec;

using bootload::fuzz::Check;

namespace {

struct ModelOutcome {
    bool result = false;
    std::int32_t len = 0;
    std::vector<std::uint8_t> gathered;  // bytes of the last frame begun (all of them)
};

// Gathers every byte; a frame is accepted at an unescaped EOT when it holds
// 3..101 bytes in all and its last two bytes are the CRC of the others.
ModelOutcome Model(const std::uint8_t* data, std::size_t size) {
    ModelOutcome m;
    bool escape = false;
    for (std::size_t p = 0; p < size; ++p) {
        const std::uint8_t b = data[p];
        if (escape) {
            m.gathered.push_back(b);
            escape = false;
        } else if (b == bootload::SOH) {
            m.gathered.clear();
        } else if (b == bootload::DLE) {
            escape = true;
        } else if (b == bootload::EOT) {
            const std::size_t n = m.gathered.size();
            if (n < 3 || n > FrameCodec::RxBuffSize) continue;
            const unsigned got = m.gathered[n - 2] | (m.gathered[n - 1] << 8);
            if (got != CalcCRC(m.gathered.data(), static_cast<std::int64_t>(n) - 2)) continue;
            m.result = true;
            m.len = static_cast<std::int32_t>(n);
            return m;
        } else {
            m.gathered.push_back(b);
        }
    }
    return m;
}

constexpr std::int32_t kOldLen = 0x5A5A5A5A;
constexpr std::size_t kGuard = 128;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The codec in a buffer with guard bytes behind it, all bytes with a known pattern.
    alignas(FrameCodec) static unsigned char raw[sizeof(FrameCodec) + kGuard];
    static unsigned char before[sizeof raw];
    std::memset(raw, 0xA5, sizeof raw);
    FrameCodec* c = new (raw) FrameCodec;
    c->RXBuff.fill(0xEE);
    c->RXLen = kOldLen;
    std::memcpy(before, raw, sizeof raw);

    const bool ok = c->UnpackRX(data, size);
    const ModelOutcome m = Model(data, size);

    Check(ok == m.result, "result differs from the model");
    if (ok) {
        Check(c->RXLen >= 3 && c->RXLen <= 101, "RXLen out of 3..101");
        Check(c->RXLen == m.len, "RXLen differs from the model");
        const std::size_t n = static_cast<std::size_t>(c->RXLen);
        const unsigned stored = c->RXBuff[n - 2] | (c->RXBuff[n - 1] << 8);
        Check(stored == CalcCRC(c->RXBuff.data(), c->RXLen - 2), "stored CRC does not match");
        Check(std::memcmp(c->RXBuff.data(), m.gathered.data(), n) == 0, "RXBuff differs from the model");
    } else {
        Check(c->RXLen == kOldLen, "RXLen changed without a frame");
        const std::size_t n = m.gathered.size() < FrameCodec::RxBuffSize ? m.gathered.size() : FrameCodec::RxBuffSize;
        Check(n == 0 || std::memcmp(c->RXBuff.data(), m.gathered.data(), n) == 0,
              "RXBuff does not start with the gathered bytes");
    }

    const std::size_t rxFrom = offsetof(FrameCodec, RXBuff);
    const std::size_t rxTo = rxFrom + FrameCodec::RxBuffSize;
    const std::size_t lenFrom = offsetof(FrameCodec, RXLen);
    for (std::size_t k = 0; k < sizeof raw; ++k) {
        if (k >= rxFrom && k < rxTo) continue;
        if (ok && k >= lenFrom && k < lenFrom + sizeof(std::int32_t)) continue;
        Check(raw[k] == before[k], "a byte outside RXBuff changed");
    }
    c->~FrameCodec();
    return 0;
}
