// A client bound to 127.0.0.1 on a free port, with its reports and progress events recorded.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "protocol/UMyUDP.h"
#include "tests/protocol/MyUDPTestAccess.h"
#include "tests/support/FakeController.h"
#include "tests/support/TestPlatform.h"

namespace bootload::testing {

class ClientTest : public ::testing::Test {
protected:
    // receiveThread false: a paced client reads its answers at each look
    // itself, as the command line's clients do.
    void MakeClient(Platform& platform, bool fast = false, bool receiveThread = true) {
        ClientOptions o;
        o.LocalAddress = "127.0.0.1";
        o.LocalPort = 0;
        o.Fast = fast;
        o.ReceiveThread = receiveThread;
        client = std::make_unique<TMyUDP>(platform, o);
        client->OnMessage = [this](bool re, const std::string& act) { messages.emplace_back(re, act); };
        client->OnPress = [this](std::int32_t index, const std::string&) { presses.push_back(index); };
    }
    void MakeClient(bool fast = false, bool receiveThread = true) { MakeClient(platform, fast, receiveThread); }
    // A clock that moves only with the client's own pauses; it outlives the client.
    FakeClockPlatform& FakeClock(std::uint32_t start = 1000, std::uint32_t realMsPerSleep = 0) {
        clock = std::make_unique<FakeClockPlatform>(start, realMsPerSleep);
        return *clock;
    }
    void Connect(const FakeController& c) { client->Open(c.Address(), c.Port()); }
    // The client's exchange state and internal steps.
    TMyUDPTestAccess Exchange() { return TMyUDPTestAccess(*client); }

    // Runs the message queue for ms milliseconds, or until done() holds.
    template <class F>
    bool PumpUntil(F done, int ms = 3000) {
        for (int waited = 0; waited < ms; waited += 2) {
            platform.ProcessMessages();
            if (done()) return true;
            platform.Sleep(2);
        }
        return done();
    }

    void TearDown() override { client.reset(); }

    StdPlatform platform;
    std::unique_ptr<FakeClockPlatform> clock;
    std::unique_ptr<TMyUDP> client;
    std::vector<std::pair<bool, std::string>> messages;
    std::vector<std::int32_t> presses;
};

}  // namespace bootload::testing
