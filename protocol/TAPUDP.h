// The tool's one datagram endpoint: listens on a local UDP port from the
// moment it is created, sends each request from that same socket, and hands
// every received datagram to the main thread, where it is decoded and matched
// against the awaited command.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "protocol/Platform.h"
#include "protocol/Socket.h"

namespace bootload {

class TAPUDP {
public:
    static constexpr std::uint16_t DefaultPort = 6234;
    static constexpr std::size_t BufferSize = 8192;
    // Longest slice a receiving thread waits before it looks for a stop request.
    static constexpr int ReceiveSliceMs = 100;

    // Binds localAddress:localPort (0.0.0.0:6234 by default) and starts the
    // receiving thread, unless receiveThread is false: then nothing is received
    // until the main thread calls Receive. Throws ESocketError when the bind fails.
    explicit TAPUDP(IPlatform& platform, const std::string& localAddress = "0.0.0.0",
                    std::uint16_t localPort = DefaultPort, bool receiveThread = true);
    // Stops receiving and joins the thread, serving hand-overs meanwhile.
    ~TAPUDP();
    TAPUDP(const TAPUDP&) = delete;
    TAPUDP& operator=(const TAPUDP&) = delete;

    // Sends buff as one datagram to IP:Port from the bound socket and remembers
    // the resolved address for the sender test. Throws ESocketError.
    bool SendData(const std::string& IP, std::int32_t Port, const std::vector<std::uint8_t>& buff);

    // The datagram handler, on the main thread: accepts 1..199 bytes from the
    // address last sent to and feeds them to the client MyUDP.
    void onUDPRead(const std::uint8_t* AData, std::size_t len, const in_addr& from);

    // Without a receiving thread, on the main thread: waits up to ms for a
    // datagram, then handles it and any others already queued.
    void Receive(std::uint32_t ms);

    std::uint16_t LocalPort() const { return FSocket.LocalPort(); }

private:
    void ReceiveLoop();

    IPlatform& FPlatform;
    TUdpSocket FSocket;
    std::optional<in_addr> FLastDest;  // main thread only
    std::atomic<bool> FStop{false};
    std::atomic<bool> FFinished{false};
    std::thread FThread;
};

}  // namespace bootload
