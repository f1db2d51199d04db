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

using Clock = std::chrono::steady_clock;

// Program packet payload: the flag, then the records back to back.
inline Bytes ProgramPayload(std::uint8_t flag, std::initializer_list<Bytes> records) {
    Bytes all;
    for (const auto& r : records) all.insert(all.end(), r.begin(), r.end());
    return EncodePayload(ProgramPacket{.Flag = flag, .Records = all});
}

// Verify request payload.
inline Bytes VerifyRequestPayload(std::uint32_t start, std::uint32_t size, std::uint16_t crc = 0) {
    return EncodePayload(VerifyRequest{.Start = start, .Size = size, .Crc = crc});
}

// The answer the simulator gives to a verify request over data.
inline Bytes VerifyAnswerPayload(const Bytes& data) {
    return EncodePayload(
        VerifyAnswer{.Crc = CalcCRC(data.data(), static_cast<std::int64_t>(data.size())), .Status = 1});
}

struct Arrival {
    Bytes Datagram;
    Clock::time_point At;
};

class SimClient {
public:
    explicit SimClient(const SimProcess& sim) : SimClient(sim.Address(), sim.Port()) {}
    // Another controller of the same simulator (--controllers).
    SimClient(const std::string& address, std::uint16_t port)
        : FSocket("127.0.0.1", 0), FTo(ResolveIPv4(address)), FPort(port) {}

    void SendRaw(const Bytes& datagram) { FSocket.SendTo(FTo, FPort, datagram.data(), datagram.size()); }
    void Send(const Bytes& payload) { SendRaw(EncodeFrame(payload)); }

    // Every datagram that arrives within windowMs from now.
    std::vector<Arrival> Collect(int windowMs) {
        std::vector<Arrival> got;
        const auto end = Clock::now() + std::chrono::milliseconds(windowMs);
        for (auto now = Clock::now(); now < end; now = Clock::now()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
            if (auto d = Receive(static_cast<int>(left))) got.push_back({std::move(*d), Clock::now()});
        }
        return got;
    }

    // The first datagram within timeoutMs.
    std::optional<Bytes> Receive(int timeoutMs) {
        Bytes buf(2048);
        sockaddr_in from{};
        const int n = FSocket.ReceiveFrom(buf.data(), buf.size(), from, timeoutMs);
        if (n <= 0) return std::nullopt;
        buf.resize(static_cast<std::size_t>(n));
        return buf;
    }

    // Sends the request and returns the payload of the first valid answer
    // within timeoutMs.
    std::optional<Bytes> Ask(const Bytes& payload, int timeoutMs = 3000) {
        Send(payload);
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (auto now = Clock::now(); now < end; now = Clock::now()) {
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
