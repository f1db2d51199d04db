// A scripted controller on a real loopback UDP socket, for tests of the
// client: it records every request it receives (raw and decoded) and sends
// the answers its script returns, each after an optional delay, to the
// request's source address and port.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Socket.h"
#include "protocol/Wire.h"
#include "tests/support/Frames.h"
#include "tools/process/TestHost.h"

namespace bootload::testing {

struct Reply {
    Bytes Datagram;  // sent as it stands (use EncodeFrame() for a valid frame)
    int DelayMs = 0;
};

class FakeController {
public:
    // script: request payload (decoded, CRC removed; empty when the datagram
    // held no valid frame) and its index -> the answers to send.
    using Script = std::function<std::vector<Reply>(const Bytes& payload, int index)>;

    // port 0: a free one.
    explicit FakeController(const std::string& address, Script script = {}, std::uint16_t port = 0)
        : FSocket(TestLoopback(address), port), FAddress(TestLoopback(address)), FScript(std::move(script)) {
        FThread = std::thread([this] { Loop(); });
    }
    ~FakeController() {
        FStop = true;
        FThread.join();
    }

    std::uint16_t Port() const { return FSocket.LocalPort(); }
    const std::string& Address() const { return FAddress; }
    std::vector<Bytes> Requests() {
        std::lock_guard lock(FMutex);
        return FRequests;
    }
    std::vector<Bytes> RawRequests() {
        std::lock_guard lock(FMutex);
        return FRaw;
    }
    // Sends a datagram to wherever the last request came from.
    void SendToClient(const Bytes& datagram) {
        std::lock_guard lock(FMutex);
        FPending.push_back({std::chrono::steady_clock::now(), datagram, FClient});
    }

private:
    struct Pending {
        std::chrono::steady_clock::time_point At;
        Bytes Datagram;
        sockaddr_in To;  // where the request came from: an answer goes back there
    };

    void Loop() {
        std::uint8_t buf[8192];
        while (!FStop) {
            sockaddr_in from{};
            const int n = FSocket.ReceiveFrom(buf, sizeof buf, from, 2);
            if (n > 0) {
                const Bytes payload = DecodeFrame(buf, static_cast<std::size_t>(n)).value_or(Bytes{});
                std::vector<Reply> replies;
                int index = 0;
                {
                    std::lock_guard lock(FMutex);
                    FClient = from;
                    FHaveClient = true;
                    FRaw.emplace_back(buf, buf + n);
                    FRequests.push_back(payload);
                    index = static_cast<int>(FRequests.size()) - 1;
                }
                if (FScript) replies = FScript(payload, index);
                std::lock_guard lock(FMutex);
                for (auto& r : replies)
                    FPending.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(r.DelayMs),
                                        std::move(r.Datagram), from});
            }
            SendDue();
        }
    }

    void SendDue() {
        std::lock_guard lock(FMutex);
        if (!FHaveClient) return;
        const auto now = std::chrono::steady_clock::now();
        for (auto it = FPending.begin(); it != FPending.end();) {
            if (it->At <= now) {
                FSocket.SendTo(it->To.sin_addr, ntohs(it->To.sin_port), it->Datagram.data(), it->Datagram.size());
                it = FPending.erase(it);
            } else {
                ++it;
            }
        }
    }

    UdpSocket FSocket;
    std::string FAddress;
    Script FScript;
    std::mutex FMutex;
    std::vector<Bytes> FRequests;
    std::vector<Bytes> FRaw;
    std::vector<Pending> FPending;
    sockaddr_in FClient{};
    bool FHaveClient = false;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// Answers every request with its own command code followed by extra bytes.
inline FakeController::Script AckAll(const Bytes& extra = {}) {
    return [extra](const Bytes& p, int) -> std::vector<Reply> {
        if (p.empty()) return {};
        Bytes payload{p[0]};
        payload.insert(payload.end(), extra.begin(), extra.end());
        return {{EncodeFrame(payload), 0}};
    };
}

}  // namespace bootload::testing
