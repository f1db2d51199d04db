// A plain client for talking to bootload-sim in tests: a UDP socket on
// 127.0.0.1 with an ephemeral port, requests framed and answers decoded with
// the wire's own EncodeFrame and DecodeFrame.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "platform/Socket.h"
#include "protocol/FrameCodec.h"
#include "protocol/Wire.h"
#include "tests/support/Frames.h"
#include "tools/process/SimProcess.h"

namespace bootload::testing {

using TClock = std::chrono::steady_clock;

// Program packet payload: the flag, then the records back to back.
inline TBytes ProgramPacket(std::uint8_t flag, std::initializer_list<TBytes> records) {
    TBytes all;
    for (const auto& r : records) all.insert(all.end(), r.begin(), r.end());
    return EncodePayload(TProgramPacket{.Flag = flag, .Records = all});
}

// Verify request payload.
inline TBytes VerifyRequest(std::uint32_t start, std::uint32_t size, std::uint16_t crc = 0) {
    return EncodePayload(TVerifyRequest{.Start = start, .Size = size, .Crc = crc});
}

// The answer the simulator gives to a verify request over data.
inline TBytes VerifyAnswer(const TBytes& data) {
    return EncodePayload(
        TVerifyAnswer{.Crc = CalcCRC(data.data(), static_cast<std::int64_t>(data.size())), .Status = 1});
}

struct TArrival {
    TBytes Datagram;
    TClock::time_point At;
};

class TSimClient {
public:
    explicit TSimClient(const TSimProcess& sim) : TSimClient(sim.Address(), sim.Port()) {}
    // Another controller of the same simulator (--controllers).
    TSimClient(const std::string& address, std::uint16_t port)
        : FSocket("127.0.0.1", 0), FTo(ResolveIPv4(address)), FPort(port) {}

    void SendRaw(const TBytes& datagram) { FSocket.SendTo(FTo, FPort, datagram.data(), datagram.size()); }
    void Send(const TBytes& payload) { SendRaw(EncodeFrame(payload)); }

    // Every datagram that arrives within windowMs from now.
    std::vector<TArrival> Collect(int windowMs) {
        std::vector<TArrival> got;
        const auto end = TClock::now() + std::chrono::milliseconds(windowMs);
        for (auto now = TClock::now(); now < end; now = TClock::now()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
            if (auto d = Receive(static_cast<int>(left))) got.push_back({std::move(*d), TClock::now()});
        }
        return got;
    }

    // The first datagram within timeoutMs.
    std::optional<TBytes> Receive(int timeoutMs) {
        TBytes buf(2048);
        sockaddr_in from{};
        const int n = FSocket.ReceiveFrom(buf.data(), buf.size(), from, timeoutMs);
        if (n <= 0) return std::nullopt;
        buf.resize(static_cast<std::size_t>(n));
        return buf;
    }

    // Sends the request and returns the payload of the first valid answer
    // within timeoutMs.
    std::optional<TBytes> Ask(const TBytes& payload, int timeoutMs = 3000) {
        Send(payload);
        const auto end = TClock::now() + std::chrono::milliseconds(timeoutMs);
        for (auto now = TClock::now(); now < end; now = TClock::now()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
            if (auto d = Receive(static_cast<int>(left)))
                if (auto p = DecodeFrame(*d)) return p;
        }
        return std::nullopt;
    }

private:
    UdpSocket FSocket;
    in_addr FTo;
    std::uint16_t FPort;
};

}  // namespace bootload::testing
