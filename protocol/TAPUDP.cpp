#include "protocol/TAPUDP.h"

#include <algorithm>
#include <array>

#include "protocol/SendAgain.h"

namespace bootload {

TAPUDP::TAPUDP(Platform& platform, OnDatagram onDatagram, const std::string& localAddress, std::uint16_t localPort,
               bool receiveThread)
    : FPlatform(platform), FOnDatagram(std::move(onDatagram)), FSocket(localAddress, localPort) {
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
    } catch (const SocketError&) {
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

int TAPUDP::ReadOne(std::uint8_t* buf, sockaddr_in& from, std::uint64_t& arrival) {
    std::lock_guard lock(FReadLock);
    const int n = FSocket.TakeReady(buf, BufferSize, from);
    if (n > 0) arrival = ++FArrivals;
    return n;
}

void TAPUDP::ReceiveLoop() {
    std::vector<std::uint8_t> buf(BufferSize);
    while (!FStop) {
        if (!FSocket.WaitReadable(ReceiveSliceMs)) continue;
        sockaddr_in from{};
        std::uint64_t arrival = 0;
        const int n = ReadOne(buf.data(), from, arrival);
        if (n <= 0 || FStop) continue;  // nothing, an empty datagram, or a receive error: dropped
        const std::size_t len = static_cast<std::size_t>(n);
        FPlatform.Synchronize([&] { onUDPRead(buf.data(), len, from.sin_addr, arrival); });
    }
    FFinished = true;
}

void TAPUDP::Receive(std::uint32_t ms) {
    std::array<std::uint8_t, BufferSize> buf;
    sockaddr_in from{};
    // Blocks in the receive itself; no other thread reads this socket. Any
    // datagrams behind this one wait for the next call.
    const int n = FSocket.ReceiveFrom(buf.data(), buf.size(), from, static_cast<int>(std::max<std::uint32_t>(ms, 1)));
    if (n <= 0) return;  // nothing in time, an empty datagram, or a receive error
    std::uint64_t arrival = 0;
    {
        std::lock_guard lock(FReadLock);
        arrival = ++FArrivals;
    }
    onUDPRead(buf.data(), static_cast<std::size_t>(n), from.sin_addr, arrival);
}

void TAPUDP::ReceiveArrived() {
    std::array<std::uint8_t, BufferSize> buf;
    sockaddr_in from{};
    for (std::size_t left = FSocket.QueueCapacity(); left > 0; --left) {
        std::uint64_t arrival = 0;
        const int n = ReadOne(buf.data(), from, arrival);
        if (n == UdpSocket::NothingReady) return;
        if (n > 0) onUDPRead(buf.data(), static_cast<std::size_t>(n), from.sin_addr, arrival);
        // else an empty datagram or a receive error: dropped
    }
}

void TAPUDP::DiscardArrived() {
    std::array<std::uint8_t, BufferSize> buf;
    std::lock_guard lock(FReadLock);
    sockaddr_in from{};
    // What has queued up so far, and no more: under a flood of datagrams the
    // drain still ends, and the request goes out.
    for (std::size_t left = FSocket.QueueCapacity();
         left > 0 && FSocket.TakeReady(buf.data(), buf.size(), from) != UdpSocket::NothingReady; --left) {
    }
    // Whatever the receiving thread has taken already carries a lower number.
    FDiscardUpTo = FArrivals;
}

bool TAPUDP::SendData(const std::string& IP, std::int32_t Port, const std::vector<std::uint8_t>& buff) {
    const in_addr to = ResolveIPv4(IP);
    SendAgainWhenRefused([&] { FSocket.SendTo(to, static_cast<std::uint16_t>(Port), buff.data(), buff.size()); },
                         [this](std::uint32_t ms) { FPlatform.Sleep(ms); });
    FLastDest = to;
    return true;
}

void TAPUDP::onUDPRead(const std::uint8_t* AData, std::size_t len, const in_addr& from, std::uint64_t arrival) {
    if (len == 0 || len > LongestAnswer) return;
    if (arrival <= FDiscardUpTo) return;
    if (!FLastDest || FLastDest->s_addr != from.s_addr) return;
    if (FOnDatagram) FOnDatagram(AData, len);
}

}  // namespace bootload
