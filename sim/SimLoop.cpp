/*
 * Runs the simulated controllers on one thread. Run waits for a datagram or the next due answer,
 * OnDatagram passes a request through the node's faults and controller, and Schedule sends the
 * answer at once or queues it. The queue FPending is ordered by due time and then by sequence
 * number, and SendDue empties it up to the present after each wait. A node's FHeld stores keys
 * into that queue, so the arrival of a later program request can release an answer early.
 */
#include "sim/SimLoop.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "protocol/Wire.h"
#include "sim/StopSignals.h"

namespace bootload::sim {

namespace {

// Upper limit of one wait; a stop request or the deadline is looked at between waits.
constexpr int MaxPollMs = 100;
// Answers each node remembers for replays; older ones are let go.
constexpr std::size_t HistoryLength = 32;
// Larger than any UDP payload over IPv4, so no datagram is cut short.
constexpr std::size_t ReceiveBufferSize = 65536;

std::string Endpoint(const sockaddr_in& a) { return FormatIPv4(a.sin_addr) + ":" + std::to_string(ntohs(a.sin_port)); }

// The log's mark behind a request or answer that fault hit: " (dropped)".
std::string Mark(Fault f) { return " (" + std::string(Row(f).Tag) + ")"; }

}  // namespace

void SimLog::Line(const std::string& text) const {
    if (!FEnabled) return;
    // Text and line end go out in one call, which makes it less likely that lines of several
    // processes on one stderr mix.
    const std::string line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void CorruptOneByte(std::vector<std::uint8_t>& d, std::uint32_t pick, std::uint32_t value) {
    std::vector<std::size_t> candidates;
    bool escaped = false;
    // Skips the first and last byte, which frame the datagram. An escaping DLE is passed over but
    // the byte behind it is a candidate: in SOH 05 DLE x EOT these are positions 1 and 3, and pick
    // 5 takes 5 % 2 = 1, position 3.
    for (std::size_t p = 1; p + 1 < d.size(); ++p) {
        if (!escaped && d[p] == DLE) {
            escaped = true;
            continue;
        }
        escaped = false;
        candidates.push_back(p);
    }
    // Happens for datagrams of fewer than three bytes, for example; they stay unchanged, and the
    // modulo below would divide by zero.
    if (candidates.empty()) return;
    const std::size_t at = candidates[pick % candidates.size()];
    std::vector<std::uint8_t> replacements;
    for (unsigned v = 0; v < 256; ++v) {
        const auto b = static_cast<std::uint8_t>(v);
        // The old value would be no error at all, and a control byte could alter the framing
        // instead of the content.
        if (b != d[at] && !IsControlByte(b)) replacements.push_back(b);
    }
    d[at] = replacements[value % replacements.size()];
}

// All nodes of a fleet may share one seed; the index passed beside it sets their fault and delay
// streams apart.
SimNode::SimNode(const SimOptions& options, std::uint16_t port, std::string logTag)
    : FOptions(options),
      FSocket(options.Bind, port),
      FController(options),
      FFaults(options.Faults, options.Seed, static_cast<std::uint64_t>(options.Index)),
      FAnswerDelay(options.AnswerDelayMs, options.AnswerJitterMs,
                   StreamSeed(options.Seed, static_cast<std::uint64_t>(options.Index), AnswerDelay::StreamKey)),
      FTag(std::move(logTag)) {}

// Nodes and log are kept by reference, so both must outlive the loop.
SimLoop::SimLoop(std::vector<std::unique_ptr<SimNode>>& nodes, double maxRuntimeSeconds, const SimLog& log)
    : FNodes(nodes), FMaxRuntimeSeconds(maxRuntimeSeconds), FLog(log) {}

std::string SimLoop::Run() {
    const auto start = Clock::now();
    const bool limited = FMaxRuntimeSeconds > 0;
    const auto deadline =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(FMaxRuntimeSeconds));
    std::vector<std::uint8_t> buf(ReceiveBufferSize);
    std::vector<SocketHandle> sockets;
    // Collected once and matched to FNodes by index, so the list of nodes must not change while
    // Run is active.
    for (const auto& node : FNodes) sockets.push_back(node->Socket().Handle());
    // A plain array, because vector<bool> has no bool pointer to pass on.
    std::unique_ptr<bool[]> ready(new bool[sockets.size()]);
    while (true) {
        if (const char* request = StopRequest()) return request;
        const auto now = Clock::now();
        if (limited && now >= deadline) return "max runtime";
        const int timeoutMs = PollTimeoutMs(now, limited ? deadline : Clock::time_point::max());
        if (FNodes.size() == 1) {
            // One controller: the wait happens in its receive, no look first.
            sockaddr_in from{};
            const int n = FNodes[0]->Socket().ReceiveFrom(buf.data(), buf.size(), from, timeoutMs);
            if (n > 0) OnDatagram(*FNodes[0], buf.data(), static_cast<std::size_t>(n), from);
        } else if (WaitReadable(sockets.data(), ready.get(), sockets.size(), timeoutMs) > 0) {
            for (std::size_t k = 0; k < sockets.size(); ++k) {
                if (!ready[k]) continue;
                SimNode& node = *FNodes[k];
                sockaddr_in from{};
                // One datagram; any behind it make the socket ready for the next look.
                const int n = node.Socket().TakeReady(buf.data(), buf.size(), from);
                if (n > 0) OnDatagram(node, buf.data(), static_cast<std::size_t>(n), from);
            }
        }
        // Reads the clock again, as the wait and the handling have taken time since now was set.
        SendDue(Clock::now());
    }
}

// The wait ends at the earliest of the deadline, the first queued answer and MaxPollMs. An answer
// due in 2.3 ms gives 3; one already due gives 0.
int SimLoop::PollTimeoutMs(Clock::time_point now, Clock::time_point deadline) const {
    auto until = std::min(deadline, now + std::chrono::milliseconds(MaxPollMs));
    if (!FPending.empty()) until = std::min(until, FPending.begin()->first.first);
    if (until <= now) return 0;
    // Round up, so the loop does not spin just before a due time.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    return static_cast<int>(std::min<long long>(ms, MaxPollMs));
}

void SimLoop::OnDatagram(SimNode& node, const std::uint8_t* data, std::size_t n, const sockaddr_in& from) {
    if (node.FDead) {
        FLog.Line(node.FTag + "rx " + Endpoint(from) + " " + std::to_string(n) + " bytes (power cut, ignored)");
        return;
    }
    // Taken for each datagram a live node receives, before decoding, so an invalid frame uses up a
    // decision too.
    const FaultDecision fault = node.FFaults.Next();
    // Log texts are made only when they are written.
    const std::string who = FLog.Enabled() ? node.FTag + "rx " + Endpoint(from) + " " : std::string();
    const auto request = DecodeFrame(data, n);
    if (!request) {
        FLog.Line(who + "no valid frame in " + std::to_string(n) + " bytes, no answer");
        return;
    }
    std::optional<int> holdUntil;  // the request whose arrival lets this answer go
    if ((*request)[0] == CmdProgram) {
        // Counts from 1 and includes requests that are lost or dropped below, unlike
        // FProgramPackets, which counts those handled.
        const int number = ++node.FProgramRequests;
        if (const auto held = node.FHeld.find(number); held != node.FHeld.end()) {
            // An answer held for this request goes out now, ahead of this one's own.
            if (const auto it = FPending.find(held->second); it != FPending.end()) {
                // Moved out first, since erasing the entry destroys it.
                Pending p = std::move(it->second);
                FPending.erase(it);
                Send(*p.From, p.To, p.Port, p.Datagram, p.LogText);
            }
            node.FHeld.erase(held);
        }
        // Checked after the release above, so even a request that gets lost lets go of the answer
        // held for it.
        const auto& lose = node.FOptions.Faults[Fault::LoseProgram].Numbers;
        if (std::find(lose.begin(), lose.end(), number) != lose.end()) {
            FLog.Line(who + "program request " + std::to_string(number) + Mark(Fault::LoseProgram));
            return;
        }
        // A pair 3:5 holds the answer to program request 3 until request 5 arrives.
        for (const auto& [n, m] : node.FOptions.Faults[Fault::HoldProgram].Pairs)
            if (n == number) holdUntil = m;
    }
    // Returns before the controller sees the request, so nothing is written or erased. DropAnswer
    // below loses the answer of a request that was carried out.
    if (fault.Has(Fault::Drop) || node.FOptions.Silent) {
        FLog.Line(who + "cmd=" + std::to_string((*request)[0]) + " bytes=" + std::to_string(request->size()) +
                  Mark(node.FOptions.Silent ? Fault::Silent : Fault::Drop));
        return;
    }
    const Reply reply = node.FController.Handle(*request);
    if (FLog.Enabled()) {
        FLog.Line(who + reply.RxText);
        for (const auto& note : reply.Notes) FLog.Line(node.FTag + "  " + note);
    }
    const int dieAfter = node.FOptions.Faults[Fault::DieAfterPackets].Number;
    // With a limit of 3, the third handled packet marks the node dead, yet its own answer still
    // goes on through the code below.
    if ((*request)[0] == CmdProgram && dieAfter > 0 && ++node.FProgramPackets >= dieAfter) {
        node.FDead = true;
        FLog.Line(node.FTag + "  " + std::string(Row(Fault::DieAfterPackets).Tag) + " after " +
                  std::to_string(dieAfter) + " program packets (" + std::string(Row(Fault::DieAfterPackets).Option) +
                  "): nothing more is answered");
        // Answers it was still holding back (delayed, replays) die with it;
        // this packet's own answer is the last to go out.
        for (auto it = FPending.begin(); it != FPending.end();)
            it = it->second.From == &node ? FPending.erase(it) : std::next(it);
    }

    const auto now = Clock::now();
    auto& history = node.FHistory;
    if (fault.Has(Fault::Replay) && !history.empty()) {
        // The current answer is not in the history yet, so a replay is of an earlier one. It goes
        // to the present sender, even when this request gets no answer.
        const auto& old = history[fault.Word(Fault::Replay, 0) % history.size()];
        // The remainder is 0..1900, which gives 100..2000 ms.
        const auto afterMs = 100 + static_cast<int>(fault.Word(Fault::Replay, 1) % 1901);  // 0.1..2 s
        Schedule(now + std::chrono::milliseconds(afterMs), node, from.sin_addr, ntohs(from.sin_port), old.Datagram,
                 "tx " + old.Text + Mark(Fault::Replay));
    }
    if (!reply.HasAnswer) return;
    if (fault.Has(Fault::DropAnswer)) {
        FLog.Line(node.FTag + "tx " + reply.TxText + Mark(Fault::DropAnswer));
        return;
    }

    const std::vector<std::uint8_t> clean = EncodeFrame(reply.Payload);
    // Stored before any corruption, so a replay carries a valid frame. Answers lost to DropAnswer
    // never get here and cannot be replayed.
    history.push_back({clean, reply.TxText});
    if (history.size() > HistoryLength) history.pop_front();

    std::vector<std::uint8_t> datagram = clean;
    std::string tags;
    if (fault.Has(Fault::Corrupt)) {
        CorruptOneByte(datagram, static_cast<std::uint32_t>(fault.Word(Fault::Corrupt, 0)),
                       static_cast<std::uint32_t>(fault.Word(Fault::Corrupt, 1)));
        tags += Mark(Fault::Corrupt);
    }
    auto due = now + std::chrono::milliseconds(reply.DelayMs) + node.FAnswerDelay.Next();
    if (holdUntil) {
        // The latest moment for a held answer: should the awaited request not come, SendDue sends
        // it then.
        due = std::max(due, now + std::chrono::milliseconds(SimOptions::HoldProgramMaxMs));
        tags += " (" + std::string(Row(Fault::HoldProgram).Tag) + " " + std::to_string(*holdUntil) + ": " +
                std::string(Row(Fault::HoldProgram).Option) + ")";
        // Due in the future: always queued, where the request it waits for finds it.
        if (const auto key =
                Schedule(due, node, from.sin_addr, ntohs(from.sin_port), datagram, "tx " + reply.TxText + tags))
            node.FHeld[*holdUntil] = *key;
        // A held answer skips the delay, duplicate and trailer steps below.
        return;
    }
    if (fault.Has(Fault::Delay)) {
        due += std::chrono::milliseconds(node.FOptions.Faults[Fault::DelayMs].Number);
        tags += Mark(Fault::Delay);
    }
    Schedule(due, node, from.sin_addr, ntohs(from.sin_port), datagram, "tx " + reply.TxText + tags);
    // Same due time but a later place in the order, so the copy follows the original; the trailer
    // below relies on the same rule.
    if (fault.Has(Fault::Dup))
        Schedule(due, node, from.sin_addr, ntohs(from.sin_port), datagram,
                 "tx " + reply.TxText + tags + Mark(Fault::Dup));
    if (!reply.Trailer.empty())
        Schedule(due, node, from.sin_addr, ntohs(from.sin_port), reply.Trailer,
                 "tx " + std::to_string(reply.Trailer.size()) + " bytes behind the answer (--verify-trailer)");
}

// The returned key is what FHeld needs to find the entry again; there is none when the datagram
// was sent at once.
std::optional<SimLoop::QueueKey> SimLoop::Schedule(Clock::time_point due, SimNode& node, const in_addr& to,
                                                   std::uint16_t port, std::vector<std::uint8_t> datagram,
                                                   std::string logText) {
    // With anything queued, even a datagram due now joins the queue, so that it cannot overtake an
    // answer that was due before it.
    if (due <= Clock::now() && FPending.empty()) {  // due now and nothing before it: no queue
        Send(node, to, port, datagram, node.FTag + logText);
        return std::nullopt;
    }
    // The sequence number keeps keys unique and puts datagrams with equal due times in the order
    // they were scheduled.
    const QueueKey key{due, FSequence++};
    FPending.emplace(key, Pending{&node, to, port, std::move(datagram), node.FTag + std::move(logText)});
    return key;
}

void SimLoop::SendDue(Clock::time_point now) {
    while (!FPending.empty() && FPending.begin()->first.first <= now) {
        // Taken out of the queue before it is sent, so each entry goes out once, whether or not
        // sending succeeds.
        const Pending p = std::move(FPending.begin()->second);
        FPending.erase(FPending.begin());
        Send(*p.From, p.To, p.Port, p.Datagram, p.LogText);
    }
}

void SimLoop::Send(SimNode& node, const in_addr& to, std::uint16_t port, const std::vector<std::uint8_t>& datagram,
                   const std::string& logText) {
    // A failed send loses this one datagram and the loop carries on for the other controllers.
    try {
        node.Socket().SendTo(to, port, datagram.data(), datagram.size());
        FLog.Line(logText);
    } catch (const std::exception& e) {
        // A send error is worth seeing even without --log.
        std::fprintf(stderr, "bootload-sim: %s: %s\n", logText.c_str(), e.what());
    }
}

}  // namespace bootload::sim
