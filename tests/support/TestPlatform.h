// Platforms for client tests: a clock the test controls, so that waits can
// be checked without waiting and a wait can span the 32-bit tick wrap.
#pragma once

#include <cstdint>

#include "platform/Platform.h"

namespace bootload::testing {

// Time advances only by the client's own sleeps (plus realMsPerSleep of real
// sleep each, to let datagrams arrive).
class FakeClockPlatform : public StdPlatform {
public:
    explicit FakeClockPlatform(std::uint32_t start = 1000, std::uint32_t realMsPerSleep = 0)
        : FNow(start), FRealMs(realMsPerSleep) {}
    std::uint32_t TickCount() override { return FNow; }
    void Sleep(std::uint32_t ms) override {
        if (FRealMs) StdPlatform::Sleep(FRealMs);
        FNow += ms;
        ++FSleeps;
    }
    std::uint32_t Now() const { return FNow; }
    int Sleeps() const { return FSleeps; }

private:
    std::uint32_t FNow;
    std::uint32_t FRealMs;
    int FSleeps = 0;
};

}  // namespace bootload::testing
