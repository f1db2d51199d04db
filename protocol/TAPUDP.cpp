#include "TAPUDP.h"

#include "UMyUDP.h"

namespace bootload {

TAPUDP::TAPUDP(IPlatform& platform, const std::string& localAddress, std::uint16_t localPort)
    : FPlatform(platform), FSocket(localAddress, localPort) {
    FThread = std::thread([this] { ReceiveLoop(); });
}

TAPUDP::~TAPUDP() {
    FStop = true;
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
