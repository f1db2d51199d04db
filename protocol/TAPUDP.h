// A datagram endpoint of the client: listens on a local UDP port from the
// moment it is created, sends each request from that same socket, and hands
// every received datagram to its owner on the owner's thread, where it is
// decoded and matched against the awaited command.
//
// An endpoint belongs to one owner and one platform; several endpoints, each
// with its own port and owner thread, may run in one process side by side.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Platform.h"
#include "platform/Socket.h"

namespace bootload {

class TAPUDP {
public:
    static constexpr std::uint16_t DefaultPort = 6234;
    static constexpr std::size_t BufferSize = 8192;
    // Longest datagram that can be an answer; longer ones are dropped unread.
    static constexpr std::size_t LongestAnswer = 199;
    // Longest slice a receiving thread waits before it looks for a stop request.
    static constexpr int ReceiveSliceMs = 100;

    // Called on the owner's thread with each accepted datagram (1..199 bytes
    // from the address last sent to).
    using OnDatagram = std::function<void(const std::uint8_t* data, std::size_t len)>;

    // Binds localAddress:localPort (0.0.0.0:6234 by default) and starts the
    // receiving thread, unless receiveThread is false: then nothing is received
    // until the owner calls Receive. Throws SocketError when the bind fails.
    TAPUDP(Platform& platform, OnDatagram onDatagram, const std::string& localAddress = "0.0.0.0",
           std::uint16_t localPort = DefaultPort, bool receiveThread = true);
    // Stops receiving and joins the thread, serving hand-overs meanwhile.
    ~TAPUDP();
    TAPUDP(const TAPUDP&) = delete;
    TAPUDP& operator=(const TAPUDP&) = delete;

    // Sends buff as one datagram to IP:Port from the bound socket and remembers
    // the resolved address for the sender test. A send the system refuses for
    // the moment is made again after a short pause, a few times
    // (protocol/SendAgain.h). Throws SocketError.
    bool SendData(const std::string& IP, std::int32_t Port, const std::vector<std::uint8_t>& buff);

    // Owner's thread: every datagram that has arrived so far, whether still in
    // the socket, in the receiving thread's hands or waiting in a hand-over,
    // is dropped unseen. Later arrivals are handled as usual. It reads at most
    // as many datagrams as the socket can hold, so it ends under a flood too.
    void DiscardArrived();

    // Without a receiving thread, on the owner's thread: waits up to ms for a
    // datagram and handles it (those behind it wait for the next call).
    void Receive(std::uint32_t ms);
    // Without a receiving thread, on the owner's thread: handles every datagram
    // that has arrived so far (at most as many as the socket holds), in order;
    // waits for none.
    void ReceiveArrived();

    std::uint16_t LocalPort() const { return FSocket.LocalPort(); }
    // The socket itself, for an owner that reads it on its own thread
    // (only when the endpoint has no receiving thread).
    UdpSocket& Socket() noexcept { return FSocket; }

private:
    void ReceiveLoop();
    // Takes one datagram from the socket if one is there, numbering it in
    // order of arrival: its length (0 for an empty one), UdpSocket::NothingReady
    // or UdpSocket::ReceiveFailed.
    int ReadOne(std::uint8_t* buf, sockaddr_in& from, std::uint64_t& arrival);
    // The datagram handler, on the owner's thread: filters by size, sender
    // and arrival, then hands the bytes to the owner.
    void onUDPRead(const std::uint8_t* AData, std::size_t len, const in_addr& from, std::uint64_t arrival);

    Platform& FPlatform;
    const OnDatagram FOnDatagram;
    UdpSocket FSocket;
    std::optional<in_addr> FLastDest;  // owner's thread only
    std::uint64_t FDiscardUpTo = 0;    // owner's thread only: arrivals up to this are dropped
    std::mutex FReadLock;              // one reader of the socket at a time; guards FArrivals
    std::uint64_t FArrivals = 0;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FFinished{false};
    std::thread FThread;
};

}  // namespace bootload
