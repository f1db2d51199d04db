// The write's pacing under --fast: each program packet goes out as soon as the
// one before it is acknowledged and is sent again after a timeout taken from
// the measured round trip instead of the paced wait; and still no packet is
// acknowledged by an answer that may belong to another packet's sending.
//
// A program answer says only that it is one: which sending it answers cannot
// be read from it. Two promises of the controller tell it anyway: it answers a
// request to the address and port the request came from, and within the
// packet's wait counted from the sending (Timing.PacketWaitMs()). So packets
// go out from several local ports, "lanes", and a packet goes out only from a
// lane that owes nothing: each sending made from it has been answered, or its
// wait has passed. Every program answer that then comes to that lane answers
// one of this packet's own sendings (all of them go out from it), whenever it
// comes. A lane that owes an answer (a sending ran out of time, was sent
// again, and fewer answers came than sendings) rests until the answers come or
// the waits have passed; packets go out from another lane meanwhile, and the
// lanes are opened as they are needed. The whole argument: docs/waits.md.
//
// Beyond the promise, a network may deliver an answer twice, or an answer may
// come after its wait. Two habits keep such an answer from acknowledging a
// packet where it can be avoided: consecutive packets take turns on several
// lanes (RotationLanes), and each lane is read empty before it sends again, so
// an answer doubled behind its original is found (and counted, Unaccounted())
// before that lane's next packet unless it comes later than the other lanes'
// packets take; and a packet whose lines no verify reads goes out from a lane
// that sent nothing during the last wait, where no earlier answer can arrive.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Socket.h"
#include "protocol/RttEstimator.h"

namespace bootload {

class FastWrite {
public:
    // primary: the client's own socket, the first lane (not owned; outlives
    // this). Further lanes bind localAddress on free ports.
    FastWrite(UdpSocket& primary, std::string localAddress);
    ~FastWrite();
    FastWrite(const FastWrite&) = delete;
    FastWrite& operator=(const FastWrite&) = delete;

    enum class Outcome { Acknowledged, GaveUp, Stopped, SendFailed };
    struct Sent {
        Outcome Result = Outcome::GaveUp;
        int Sendings = 0;              // how often the packet went out
        std::uint32_t WaitedMs = 0;    // what its sendings waited in all
        std::uint32_t NotAnswers = 0;  // datagrams from the controller that held no program answer
        std::string Error;             // SendFailed: the send's own error text
    };

    // Sends one framed program packet to to:port until a program answer
    // acknowledges it, each sending waiting its own timeout, and gives up once
    // its sendings have waited Timing.PacketGiveUpMs() in all. unverified: the
    // packet holds lines that no verify reads. unanswered(n) hears of each
    // sending that went unanswered (n counts them), unless the stop came.
    // Nothing is sent once *stop is set (it may be null).
    Sent Send(const std::vector<std::uint8_t>& datagram, bool unverified, const in_addr& to, std::uint16_t port,
              const std::function<void(int)>& unanswered, const std::atomic<bool>* stop);

    // Program answers that came to a lane that owed none (doubled on the
    // way, or later than their wait), over this object's life.
    std::uint32_t Unaccounted() const noexcept { return unaccounted_; }
    // Lanes opened so far, the client's own socket included.
    std::size_t LaneCount() const noexcept { return lanes_.size(); }
    // The most lanes a client opens, and how many consecutive packets take
    // turns on (each lane rests while the others carry a packet).
    static constexpr std::size_t MostLanes = 64;
    static constexpr std::size_t RotationLanes = 8;

private:
    using Clock = std::chrono::steady_clock;
    struct Lane {
        std::unique_ptr<UdpSocket> Own;  // null for the client's own socket
        UdpSocket* Socket = nullptr;
        // Since the lane last owed nothing: until when each sending's answer
        // may come, and how many answers came.
        std::vector<Clock::time_point> Ends;
        std::uint32_t Answers = 0;
        Clock::time_point LastSent = Clock::time_point::min();
    };

    // A lane that owes nothing and may carry the packet, opened when none
    // does and there is room; waits for one otherwise. Null after a stop.
    Lane* PickLane(bool unverified, const std::atomic<bool>* stop);
    // Reads every datagram waiting at the lane, counting its program answers.
    void Drain(Lane& lane);
    // True when lane owes no answer at now (every datagram that came before now
    // has been read); then it starts counting afresh.
    bool Settle(Lane& lane, Clock::time_point now);
    // True when the datagram is a program answer from the controller.
    bool IsAnswer(const std::uint8_t* data, int n, const sockaddr_in& from);
    // Waits up to ms for an answer at lane; true when one came.
    bool Await(Lane& lane, std::uint32_t ms);
    // When a lane that cannot carry the packet yet may be able to.
    Clock::time_point FreeAt(const Lane& lane, bool unverified) const;

    std::string localAddress_;
    std::vector<Lane> lanes_;
    bool roomForLanes_ = true;  // false once a lane could not be opened
    Lane* previous_ = nullptr;  // the lane of the packet before
    in_addr to_{};
    std::uint32_t unaccounted_ = 0;
    std::uint32_t notAnswers_ = 0;
    RttEstimator rtt_;
};

}  // namespace bootload
