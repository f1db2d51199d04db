#include "protocol/FastWrite.h"

#include <algorithm>
#include <array>
#include <thread>

#include "protocol/FrameCodec.h"
#include "protocol/SendAgain.h"
#include "protocol/TAPUDP.h"
#include "protocol/Timing.h"
#include "protocol/Wire.h"

namespace bootload {

namespace {

using std::chrono::milliseconds;

// Until when a sending made at sentAt may still be answered: the packet's wait
// and a margin for the time between a datagram's arrival and its reading.
std::chrono::steady_clock::time_point AnswerEnd(std::chrono::steady_clock::time_point sentAt) {
    return sentAt + milliseconds(Timing.PacketWaitMs() + Timing.FastLaneMarginMs);
}

}  // namespace

FastWrite::FastWrite(UdpSocket& primary, std::string localAddress)
    : localAddress_(std::move(localAddress)),
      rtt_({.FloorMs = Timing.FastFloorMs, .CeilingMs = Timing.PacketWaitMs(), .StartMs = Timing.FastStartMs}) {
    lanes_.reserve(MostLanes);  // lanes are pointed at: they never move
    lanes_.push_back(
        Lane{.Own = nullptr, .Socket = &primary, .Ends = {}, .Answers = 0, .LastSent = Clock::time_point::min()});
}

FastWrite::~FastWrite() = default;

bool FastWrite::IsAnswer(const std::uint8_t* data, int n, const sockaddr_in& from) {
    // Taken as the client's endpoint and codec take an answer.
    if (n <= 0 || static_cast<std::size_t>(n) > TAPUDP::LongestAnswer || from.sin_addr.s_addr != to_.s_addr)
        return false;
    std::array<std::uint8_t, FrameCodec::RxBuffSize> frame;
    std::int32_t len = 0;
    if (UnpackFrame(data, static_cast<std::size_t>(n), frame.data(), frame.size(), len) && len > 0 &&
        frame[0] == CmdProgram)
        return true;
    ++notAnswers_;
    return false;
}

void FastWrite::Drain(Lane& lane) {
    std::array<std::uint8_t, TAPUDP::BufferSize> buf;
    for (std::size_t left = lane.Socket->QueueCapacity(); left > 0; --left) {
        sockaddr_in from{};
        const int n = lane.Socket->TakeReady(buf.data(), buf.size(), from);
        if (n == UdpSocket::NothingReady) return;
        if (n != UdpSocket::ReceiveFailed && IsAnswer(buf.data(), n, from)) ++lane.Answers;
    }
}

bool FastWrite::Settle(Lane& lane, Clock::time_point now) {
    const auto sendings = static_cast<std::uint32_t>(lane.Ends.size());
    const bool answered = lane.Answers >= sendings;
    const bool waited =
        std::all_of(lane.Ends.begin(), lane.Ends.end(), [now](Clock::time_point e) { return e <= now; });
    if (!answered && !waited) return false;
    // More answers than sendings: some came twice, or past their wait.
    if (lane.Answers > sendings) unaccounted_ += lane.Answers - sendings;
    lane.Ends.clear();
    lane.Answers = 0;
    return true;
}

FastWrite::Clock::time_point FastWrite::FreeAt(const Lane& lane, bool unverified) const {
    Clock::time_point at = Clock::time_point::min();
    for (const Clock::time_point e : lane.Ends) at = std::max(at, e);
    if (unverified && lane.LastSent != Clock::time_point::min()) at = std::max(at, AnswerEnd(lane.LastSent));
    return at;
}

FastWrite::Lane* FastWrite::PickLane(bool unverified, const std::atomic<bool>* stop) {
    for (;;) {
        // The time first, then the reading: whatever came before it is read
        // when a lane's waits are judged against it.
        const Clock::time_point now = Clock::now();
        const bool rotating = !unverified && lanes_.size() < RotationLanes;
        // The lanes that rested longest first: the first that may carry the
        // packet has had the most time to receive (and count) any answer
        // doubled on the way. Lanes behind it are read when their turn comes.
        std::vector<Lane*> order;
        order.reserve(lanes_.size());
        for (Lane& lane : lanes_) order.push_back(&lane);
        std::sort(order.begin(), order.end(), [](const Lane* a, const Lane* b) { return a->LastSent < b->LastSent; });
        Lane* pick = nullptr;
        for (Lane* lane : order) {
            Drain(*lane);
            if (!Settle(*lane, now)) continue;
            const bool rested = lane->LastSent == Clock::time_point::min() || AnswerEnd(lane->LastSent) <= now;
            if (unverified ? rested : lane != previous_) {
                pick = lane;
                break;
            }
        }
        if (pick != nullptr && !rotating) return pick;
        if (roomForLanes_ && lanes_.size() < MostLanes) {
            try {
                auto socket = std::make_unique<UdpSocket>(localAddress_, 0);
                UdpSocket* raw = socket.get();
                lanes_.push_back(Lane{.Own = std::move(socket),
                                      .Socket = raw,
                                      .Ends = {},
                                      .Answers = 0,
                                      .LastSent = Clock::time_point::min()});
                return &lanes_.back();
            } catch (const SocketError&) {
                roomForLanes_ = false;  // no more descriptors or ports: the lanes there are will do
            }
        }
        if (pick != nullptr) return pick;
        if (!unverified && previous_ != nullptr && previous_->Ends.empty()) return previous_;
        // Every lane owes an answer, or sent during the last wait: wait until
        // the first may carry the packet, reading answers meanwhile.
        Clock::time_point until = Clock::time_point::max();
        for (const Lane& lane : lanes_) until = std::min(until, FreeAt(lane, unverified));
        std::vector<SocketHandle> handles;
        for (const Lane& lane : lanes_) handles.push_back(lane.Socket->Handle());
        const auto ready = std::make_unique<bool[]>(handles.size());
        while (Clock::now() < until) {
            if (stop != nullptr && stop->load()) return nullptr;
            const auto left = std::chrono::ceil<milliseconds>(until - Clock::now()).count();
            const int slice = static_cast<int>(std::min<long long>(left, Timing.FastLaneLookMs));
            if (WaitReadable(handles.data(), ready.get(), handles.size(), slice) > 0) break;
        }
        if (stop != nullptr && stop->load()) return nullptr;
    }
}

bool FastWrite::Await(Lane& lane, std::uint32_t ms) {
    std::array<std::uint8_t, TAPUDP::BufferSize> buf;
    const Clock::time_point until = Clock::now() + milliseconds(ms);
    for (;;) {
        const auto left = std::chrono::ceil<milliseconds>(until - Clock::now()).count();
        if (left <= 0 || !lane.Socket->WaitReadable(static_cast<int>(left))) return false;
        // Everything that has come, up to the first answer.
        for (;;) {
            sockaddr_in from{};
            const int n = lane.Socket->TakeReady(buf.data(), buf.size(), from);
            if (n == UdpSocket::NothingReady || n == UdpSocket::ReceiveFailed) break;
            if (IsAnswer(buf.data(), n, from)) {
                ++lane.Answers;
                return true;
            }
        }
    }
}

FastWrite::Sent FastWrite::Send(const std::vector<std::uint8_t>& datagram, bool unverified, const in_addr& to,
                                std::uint16_t port, const std::function<void(int)>& unanswered,
                                const std::atomic<bool>* stop) {
    using Ms = std::chrono::duration<double, std::milli>;
    to_ = to;
    Sent sent;
    const auto stopped = [stop] { return stop != nullptr && stop->load(); };
    Lane* lane = stopped() ? nullptr : PickLane(unverified, stop);
    if (lane == nullptr) {
        sent.Result = Outcome::Stopped;
        return sent;
    }
    notAnswers_ = 0;  // of this packet's own waits
    previous_ = lane;
    int timedOut = 0;
    for (;;) {
        if (stopped()) {
            sent.Result = Outcome::Stopped;
            break;
        }
        const std::uint32_t timeout = std::min(rtt_.TimeoutMs(timedOut + 1), Timing.PacketGiveUpMs() - sent.WaitedMs);
        try {
            // A send the system refuses for the moment goes again after a
            // pause, as the client's other requests do; any other error, or
            // a refusal that lasts, ends the write.
            SendAgainWhenRefused([&] { lane->Socket->SendTo(to, port, datagram.data(), datagram.size()); },
                                 [](std::uint32_t ms) { std::this_thread::sleep_for(milliseconds(ms)); });
        } catch (const SocketError& e) {
            sent.Result = Outcome::SendFailed;
            sent.Error = e.what();
            break;
        }
        const Clock::time_point sentAt = Clock::now();
        ++sent.Sendings;
        lane->Ends.push_back(AnswerEnd(sentAt));
        lane->LastSent = sentAt;
        if (Await(*lane, timeout)) {
            if (sent.Sendings == 1)
                rtt_.Sample(Ms(Clock::now() - sentAt).count());
            else
                rtt_.KeepBackoff(timedOut);  // which sending it answers is unknown: no sample
            sent.Result = Outcome::Acknowledged;
            sent.WaitedMs +=
                static_cast<std::uint32_t>(std::chrono::duration_cast<milliseconds>(Clock::now() - sentAt).count());
            break;
        }
        // An attempt that ran out counts its own timeout, so that the give-up
        // time is the paced one to the millisecond however late the thread woke.
        sent.WaitedMs += timeout;
        ++timedOut;
        if (stopped()) {
            sent.Result = Outcome::Stopped;
            break;
        }
        if (unanswered) unanswered(timedOut);
        if (sent.WaitedMs >= Timing.PacketGiveUpMs()) {
            sent.Result = Outcome::GaveUp;
            break;
        }
    }
    sent.NotAnswers = notAnswers_;
    return sent;
}

}  // namespace bootload
