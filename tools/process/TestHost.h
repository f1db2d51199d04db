// What the machine that runs the tests can do. Under Wine (the Windows tests
// on Linux), a UDP socket that asks for a loopback address other than
// 127.0.0.1 is bound to every address instead, so whatever it sends leaves
// from 127.0.0.1. There the tests' controllers share 127.0.0.1, each on its own
// port, and a test that needs a second sender address is skipped.
#pragma once

#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace bootload::testing {

inline bool UnderWine() {
#ifdef _WIN32
    static const bool wine = [] {
        const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return wine;
#else
    return false;
#endif
}

// The loopback address a test endpoint is bound to: the one asked for, or
// 127.0.0.1 under Wine.
inline std::string TestLoopback(const std::string& address) { return UnderWine() ? "127.0.0.1" : address; }

}  // namespace bootload::testing
