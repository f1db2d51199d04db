#include "protocol/TAPUDP.h"

#include <array>

#include "protocol/UMyUDP.h"

namespace bootload {

TAPUDP::TAPUDP(IPlatform& platform, const std::string& localAddress, std::uint16_t localPort, bool receiveThread)
    : FPlatform(platform), FSocket(localAddress, localPort) {
    if (receiveThread) FThread = std::thread([this] { ReceiveLoop(); });
}

TAPUDP::~TAPUDP() {
    if (!FThread.joinable()) return;
    FStop = true;
    // Wake the receiving thread now instead of at the end of its receive
    // slice: an empty datagram to our own socket, which the loop drops.
    try {
        in_addr self = FSocket.LocalAddress();
        if (self.s_addr == htonl(INADDR_ANY)) self.s_addr = htonl(INADDR_LOOPBACK);
        FSocket.SendTo(self, FSocket.LocalPort(), nullptr, 0);
    } catch (const ESocketError&) {
        // It still notices the stop request when its slice ends.
    }
    // The receiving thread may be blocked in a hand-over: keep serving them
    // until it has noticed the stop request and ended.
    while (!FFinished) {
        FPlatform.RunHandOvers();
        FPlatform.WaitForWork(5);
    }
    FPlatform.RunHandOvers();
    FThread.join();
}

void TAPUDP::ReceiveLoop() {
    std::vector<std::uint8_t> buf(BufferSize);
    while (!FStop) {
        sockaddr_in from{};
        const int n = FSocket.ReceiveFrom(buf.data(), buf.size(), from, ReceiveSliceMs);
        if (n <= 0 || FStop) continue;  // nothing, an empty datagram, or a receive error: dropped
        const std::size_t len = static_cast<std::size_t>(n);
        FPlatform.Synchronize([&] { onUDPRead(buf.data(), len, from.sin_addr); });
    }
    FFinished = true;
}

void TAPUDP::Receive(std::uint32_t ms) {
    std::array<std::uint8_t, BufferSize> buf;
    sockaddr_in from{};
    // Wait for the first datagram, then take only what is already queued.
    for (int timeoutMs = static_cast<int>(ms);; timeoutMs = 0) {
        const int n = FSocket.ReceiveFrom(buf.data(), buf.size(), from, timeoutMs);
        if (n <= 0) return;  // nothing (more), an empty datagram, or a receive error
        onUDPRead(buf.data(), static_cast<std::size_t>(n), from.sin_addr);
    }
}

bool TAPUDP::SendData(const std::string& IP, std::int32_t Port, const std::vector<std::uint8_t>& buff) {
    const in_addr to = ResolveIPv4(IP);
    FSocket.SendTo(to, static_cast<std::uint16_t>(Port), buff.data(), buff.size());
    FLastDest = to;
    return true;
}

void TAPUDP::onUDPRead(const std::uint8_t* AData, std::size_t len, const in_addr& from) {
    if (len == 0 || len >= 200) return;
    if (!FLastDest || FLastDest->s_addr != from.s_addr) return;
    if (MyUDP == nullptr) return;
    if (MyUDP->UnpackRX(AData, len) && MyUDP->LastCmd == MyUDP->RXBuff[0]) MyUDP->hasAck = true;
}

}  // namespace bootload
