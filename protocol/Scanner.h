// Finds the controllers that wait in their bootloader: sends the read-version
// request to each address of a list and gathers who answers, with the
// bootloader's version and the round trip.
//
// One socket serves every probe. Each request leaves from it and each answer
// comes back to it (the bootloader answers to the request's source address and
// port), so one wait on one socket hears every controller; the answers are told
// apart by their source address and port, which is all the bootloader's answer
// carries to match it to its request (there is no sequence number). One socket
// per probe would cost a descriptor and a port each, and a wait over up to
// thousands of them; a few sockets would gain nothing, since one socket reads
// datagrams faster than any network of controllers answers.
//
// Requests leave at a steady rate (Rate a second, protocol/ScanPacer.h),
// however many are awaiting their answer; each address waits as long as the
// version step does (2 s from its first request). An address that has not
// answered is asked again within that wait (Tries asks in all, evenly
// spread), so that a request or an answer lost on the way does not lose the
// controller; the last ask is waited for at least as long as the asks are
// apart, however late a busy scan sends it. Every 2 ms the scanner reads
// what has arrived, then sends the requests that have come due since (at
// most BurstSize), so the answers of a slice fit the socket's receive buffer
// even when they come back at once (sent all at once, the answers of 800
// controllers overflowed it and a third to two thirds of them were lost).
// A request the system refuses for the moment (full buffers or neighbour
// table) is sent again a little later, a few times, before the address
// counts as one that could not be asked.
//
// No toolkit: a front end runs Scan on a thread of its own and gets the
// answers and the progress through the callbacks, on that thread; Stop may be
// called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Socket.h"
#include "protocol/AddressRange.h"
#include "protocol/Timing.h"

namespace bootload {

struct ScanOptions {
    std::string LocalAddress = "0.0.0.0";
    std::uint16_t LocalPort = 0;          // 0: a free port
    std::uint16_t Port = 6234;            // the controllers' port
    int Rate = Timing.ScanRatePerSecond;  // requests a second, every datagram counted
    int Tries = Timing.ScanTries;         // asks of an address that does not answer
    // Wake the moment an answer arrives instead of looking every 2 ms: the
    // round trips are then measured exactly rather than to the next look.
    // The datagrams sent are the same.
    bool Fast = false;
    // The operator's stop request, besides Stop(); not owned; none: never.
    const std::atomic<bool>* Stop = nullptr;
};

// A controller that answered.
struct ScanAnswer {
    IPv4 Address = 0;
    std::string Version;  // "MAJOR.MINOR", as the version step shows it
    double Ms = 0;        // from the request's send to the answer's arrival
};

struct ScanProgress {
    std::size_t Done = 0;   // addresses answered, timed out or failed to send
    std::size_t Total = 0;  // addresses to ask
    std::size_t Found = 0;  // of them answered
    std::size_t Asked = 0;  // addresses whose request has left, or that could not be asked
    std::size_t Sent = 0;   // requests sent, asks again included
    std::size_t Empty = 0;  // empty datagrams read (and skipped)
};

class Scanner {
public:
    static constexpr std::size_t BurstSize = 64;
    // Asked of the system for the socket, so that answers that come back while
    // the scanner is held up wait for it (a small answer takes about 1 KiB).
    static constexpr int ReceiveBufferBytes = 1 << 20;
    static constexpr std::chrono::milliseconds LookEvery{Timing.LookPauseMs};

    // Binds the socket at once; throws SocketError when it cannot.
    explicit Scanner(const ScanOptions& options);
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;

    // Each answer as it arrives.
    std::function<void(const ScanAnswer&)> OnFound;
    // After every look in which an address was asked or settled.
    std::function<void(const ScanProgress&)> OnProgress;
    // An address whose first request could not be sent, after its last
    // attempt (the address then counts as not asked). An ask again that
    // cannot be sent is given up quietly: the address was asked.
    std::function<void(IPv4 address, const std::string& error)> OnSendError;
    // Before each sending of a request, with its ask (1 for the first) and
    // the attempt of that ask (1 for its first sending): a SocketError it
    // throws counts as the send's own. None: nothing.
    std::function<void(IPv4 address, int ask, int attempt)> BeforeSend;

    // Asks every address (an address listed twice counts once) and returns
    // those that answered, in ascending order of address. After Stop, it sends
    // nothing more and returns what answered so far.
    std::vector<ScanAnswer> Scan(const std::vector<IPv4>& addresses);

    // Ends a running scan at its next look, or the next one at once.
    void Stop() noexcept { FStop = true; }
    // The last scan ended on a stop request before every address had its
    // whole wait: its list may be short.
    bool Stopped() const noexcept { return FStopped; }

    std::uint16_t LocalPort() const { return FSocket.LocalPort(); }

private:
    ScanOptions FOptions;
    UdpSocket FSocket;
    std::atomic<bool> FStop{false};
    bool FStopped = false;
};

}  // namespace bootload
