// The simulator's single-threaded loop: receive a request, let the fault
// injector and the controller decide, and send the answers when they are due.
// Polls in slices of at most 100 ms so a stop signal or the end of the run
// time is noticed promptly.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "protocol/Socket.h"
#include "sim/FaultInjector.h"
#include "sim/SimController.h"
#include "sim/SimOptions.h"

namespace bootload::sim {

class TSimLog {
public:
    explicit TSimLog(bool enabled) : FEnabled(enabled) {}
    void Line(const std::string& text) const;

private:
    bool FEnabled;
};

// Changes one byte of a framed datagram so that its frame no longer passes the
// CRC: a payload or CRC byte (never SOH, EOT or an escaping DLE) becomes
// another value that is not a control byte, a single-byte error that the
// CRC-16 always detects. pick and value choose the byte and the new value.
void CorruptOneByte(std::vector<std::uint8_t>& datagram, std::uint32_t pick, std::uint32_t value);

class TSimLoop {
public:
    using TClock = std::chrono::steady_clock;

    TSimLoop(const TSimOptions& options, TUdpSocket& socket, TSimController& controller, const TSimLog& log);

    // Runs until a stop request (sim/StopSignals.h) or the end of --max-runtime. Returns why it stopped.
    std::string Run();

private:
    struct TPending {
        in_addr To{};
        std::uint16_t Port = 0;
        std::vector<std::uint8_t> Datagram;
        std::string LogText;
    };
    struct TSent {
        std::vector<std::uint8_t> Datagram;
        std::string Text;
    };

    void OnDatagram(const std::uint8_t* data, std::size_t n, const sockaddr_in& from);
    void Schedule(TClock::time_point due, const in_addr& to, std::uint16_t port, std::vector<std::uint8_t> datagram,
                  std::string logText);
    void SendDue(TClock::time_point now);
    int PollTimeoutMs(TClock::time_point now, TClock::time_point deadline) const;

    TSimOptions FOptions;
    TUdpSocket& FSocket;
    TSimController& FController;
    const TSimLog& FLog;
    TFaultInjector FFaults;
    std::map<std::pair<TClock::time_point, std::uint64_t>, TPending> FPending;  // by due time, then order
    std::uint64_t FSequence = 0;
    std::deque<TSent> FHistory;  // answers sent so far (newest last), for --replay
};

}  // namespace bootload::sim
