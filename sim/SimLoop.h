// The simulator's single-threaded loop: receive a request on any of the
// controllers' sockets, let that controller's fault injector and bootloader
// decide, and send the answers when they are due. Polls in slices of at most
// 100 ms so a stop signal or the end of the run time is noticed promptly.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Socket.h"
#include "sim/AnswerDelay.h"
#include "sim/FaultInjector.h"
#include "sim/SimController.h"
#include "sim/SimOptions.h"

namespace bootload::sim {

class SimLog {
public:
    explicit SimLog(bool enabled) : FEnabled(enabled) {}
    void Line(const std::string& text) const;
    bool Enabled() const noexcept { return FEnabled; }

private:
    bool FEnabled;
};

// Changes one byte of a framed datagram so that its frame no longer passes the
// CRC: a payload or CRC byte (never SOH, EOT or an escaping DLE) becomes
// another value that is not a control byte, a single-byte error that the
// CRC-16 always detects. pick and value choose the byte and the new value.
void CorruptOneByte(std::vector<std::uint8_t>& datagram, std::uint32_t pick, std::uint32_t value);

// One simulated controller: its options, socket, bootloader and faults.
class SimNode {
public:
    // Binds options.Bind:port. Throws SocketError.
    SimNode(const SimOptions& options, std::uint16_t port, std::string logTag);

    const SimOptions& Options() const noexcept { return FOptions; }
    UdpSocket& Socket() noexcept { return FSocket; }
    const SimController& Controller() const noexcept { return FController; }

private:
    friend class SimLoop;
    struct Sent {
        std::vector<std::uint8_t> Datagram;
        std::string Text;
    };

    SimOptions FOptions;
    UdpSocket FSocket;
    SimController FController;
    FaultInjector FFaults;
    AnswerDelay FAnswerDelay;
    std::deque<Sent> FHistory;  // answers sent so far (newest last), for --replay
    std::string FTag;           // before each log line: the address when there are several
    int FProgramPackets = 0;    // program packets handled, for --die-after-packets
    int FProgramRequests = 0;   // program requests received, for --lose-program and --hold-program
    // --hold-program: answers held until the program request of that number arrives (their place in the queue).
    std::map<int, std::pair<std::chrono::steady_clock::time_point, std::uint64_t>> FHeld;
    bool FDead = false;  // lost its power: receives and answers nothing more
};

class SimLoop {
public:
    using Clock = std::chrono::steady_clock;

    SimLoop(std::vector<std::unique_ptr<SimNode>>& nodes, double maxRuntimeSeconds, const SimLog& log);

    // Runs until a stop request (sim/StopSignals.h) or the end of --max-runtime. Returns why it stopped.
    std::string Run();

private:
    struct Pending {
        SimNode* From = nullptr;
        in_addr To{};
        std::uint16_t Port = 0;
        std::vector<std::uint8_t> Datagram;
        std::string LogText;
    };

    void OnDatagram(SimNode& node, const std::uint8_t* data, std::size_t n, const sockaddr_in& from);
    using QueueKey = std::pair<Clock::time_point, std::uint64_t>;
    // Sends datagram at due: at once when it is due and nothing waits before
    // it, else queued; its place in the queue, when it was queued.
    std::optional<QueueKey> Schedule(Clock::time_point due, SimNode& node, const in_addr& to, std::uint16_t port,
                                     std::vector<std::uint8_t> datagram, std::string logText);
    void SendDue(Clock::time_point now);
    void Send(SimNode& node, const in_addr& to, std::uint16_t port, const std::vector<std::uint8_t>& datagram,
              const std::string& logText);
    int PollTimeoutMs(Clock::time_point now, Clock::time_point deadline) const;

    std::vector<std::unique_ptr<SimNode>>& FNodes;
    double FMaxRuntimeSeconds;
    const SimLog& FLog;
    std::map<QueueKey, Pending> FPending;  // by due time, then order
    std::uint64_t FSequence = 0;
};

}  // namespace bootload::sim
