#include "protocol/Scanner.h"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <queue>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "protocol/ScanPacer.h"
#include "protocol/TAPUDP.h"
#include "protocol/Timing.h"
#include "protocol/Wire.h"

namespace bootload {

namespace {

using Steady = std::chrono::steady_clock;

// The version step's whole wait.
constexpr std::chrono::milliseconds ProbeWait{Timing.CommandWaitMs(CmdReadVer)};

// Reads at most this many datagrams in one look, so that a socket that keeps
// reporting errors cannot hold the scan.
constexpr int MostReadsPerLook = 4096;

// An address asked and not yet settled.
struct Probe {
    Steady::time_point FirstAt;  // its first request left
    Steady::time_point LastAt;   // its latest request left
    // Its wait ends: set once its last ask has left (or was given up).
    std::optional<Steady::time_point> Until;
};

// One scan: the probes under way and what came of them.
class ScanRun {
public:
    ScanRun(Scanner& scanner, const ScanOptions& options, UdpSocket& socket, const std::vector<IPv4>& addresses)
        : FScanner(scanner),
          FOptions(options),
          FSocket(socket),
          FPacer(Unique(addresses), ScanPacer::Shape{.RatePerSecond = options.Rate,
                                                     .MostAtOnce = Scanner::BurstSize,
                                                     .Attempts = Timing.ScanSendAttempts,
                                                     .FirstPause = std::chrono::milliseconds(Timing.ScanResendPauseMs),
                                                     .Asks = options.Tries,
                                                     .AskEvery = AskEvery(options.Tries)}) {
        FProgress.Total = FPacer.Total();
    }

    bool Finished() const { return FPacer.Finished() && FProbes.empty(); }

    // Sends the requests that have come due by the clock.
    void SendDue() {
        for (;;) {
            const auto request = FPacer.Next(Steady::now());
            if (!request) return;
            try {
                if (FScanner.BeforeSend) FScanner.BeforeSend(request->Address, request->Ask, request->Attempt);
                in_addr to{};
                to.s_addr = htonl(request->Address);
                FSocket.SendTo(to, FOptions.Port, FRequest.data(), FRequest.size());
            } catch (const SocketError& e) {
                // Refused for the moment: sent again after a pause, before
                // anything else. An unreachable host may be an earlier
                // request's neighbour that could not be resolved, reported by
                // this send, which it stopped: this request is sent again too.
                if ((e.Temporary() || e.Unreachable()) && FPacer.Refused(*request, Steady::now())) return;
                GiveUp(*request, e.what());
                continue;
            }
            Sent(*request, Steady::now());
        }
    }

    // Waits until the next look: 2 ms, or with Fast until a datagram arrives,
    // the next request is due or the earliest wait is over.
    void Wait(Steady::time_point now) {
        if (!FOptions.Fast) {
            std::this_thread::sleep_for(Scanner::LookEvery);
            return;
        }
        auto until = now + ProbeWait;
        if (!FEnds.empty()) until = std::min(until, FEnds.top().first);
        if (!FPacer.Finished()) until = std::min(until, std::max(FPacer.NextDue(now), now + Scanner::LookEvery));
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        FSocket.WaitReadable(static_cast<int>(std::max<std::int64_t>(ms, 0)));
    }

    // Reads every datagram that has arrived and takes the answers among them.
    // An empty datagram is skipped like any other that is no answer: it does
    // not end the read.
    void ReadArrived() {
        std::array<std::uint8_t, TAPUDP::BufferSize> buf;
        for (int k = 0; k < MostReadsPerLook; ++k) {
            sockaddr_in from{};
            const int n = FSocket.TakeReady(buf.data(), buf.size(), from);
            if (n == UdpSocket::NothingReady) return;
            if (n == 0) {
                ++FProgress.Empty;
                continue;
            }
            if (n > 0) Take(buf.data(), static_cast<std::size_t>(n), from, Steady::now());
        }
    }

    // Gives up on the addresses whose wait is over.
    void Expire(Steady::time_point now) {
        while (!FEnds.empty() && now >= FEnds.top().first) {
            if (FProbes.erase(FEnds.top().second) > 0) Settled();
            FEnds.pop();
        }
    }

    void Report() {
        if (FChanged && FScanner.OnProgress) FScanner.OnProgress(FProgress);
        FChanged = false;
    }

    std::vector<ScanAnswer> Answers() {
        std::sort(FAnswers.begin(), FAnswers.end(), [](const auto& a, const auto& b) { return a.Address < b.Address; });
        return std::move(FAnswers);
    }

private:
    static std::chrono::milliseconds AskEvery(int tries) {
        return std::chrono::milliseconds(Timing.ScanAskEveryMs(tries));
    }

    void Sent(const ScanPacer::Request& request, Steady::time_point at) {
        ++FProgress.Sent;
        FChanged = true;
        FPacer.Sent(request, at);
        if (request.Ask == 1) Asked();
        auto& probe = FProbes.try_emplace(request.Address, Probe{at, at, std::nullopt}).first->second;
        probe.LastAt = at;
        if (request.Ask >= FPacer.Asks())
            EndsAt(request.Address, std::max(probe.FirstAt + ProbeWait, at + AskEvery(FPacer.Asks())));
    }

    // A request that could not be sent: a first ask leaves its address not
    // asked; an ask again leaves the address with the wait of its first.
    void GiveUp(const ScanPacer::Request& request, const std::string& error) {
        if (request.Ask > 1) {
            const auto probe = FProbes.find(request.Address);
            if (probe != FProbes.end())
                EndsAt(request.Address, std::max(probe->second.FirstAt + ProbeWait, Steady::now()));
            return;
        }
        if (FScanner.OnSendError) FScanner.OnSendError(request.Address, error);
        Asked();
        Settled();
    }

    void EndsAt(IPv4 address, Steady::time_point until) {
        FProbes[address].Until = until;
        FEnds.emplace(until, address);
    }

    // An answer counts when it comes from an address asked and not yet
    // settled, from the controllers' port, within the address's wait, and
    // holds a valid frame with the version request's code and the version's
    // bytes. Anything else is dropped. Its round trip counts from the latest
    // ask (asks are far apart, a controller answers at once).
    void Take(const std::uint8_t* data, std::size_t len, const sockaddr_in& from, Steady::time_point at) {
        if (len > TAPUDP::LongestAnswer || ntohs(from.sin_port) != FOptions.Port) return;
        const IPv4 address = ntohl(from.sin_addr.s_addr);
        const auto probe = FProbes.find(address);
        if (probe == FProbes.end() || (probe->second.Until && at >= *probe->second.Until)) return;
        const auto payload = DecodeFrame(data, len);
        const auto version = payload ? ReadVerAnswer::Decode(*payload) : std::nullopt;
        if (!version) return;
        ScanAnswer answer;
        answer.Address = address;
        answer.Version = version->Text();
        answer.Ms = std::chrono::duration<double, std::milli>(at - probe->second.LastAt).count();
        FProbes.erase(probe);
        FPacer.Answered(address);
        FAnswers.push_back(answer);
        ++FProgress.Found;
        Settled();
        if (FScanner.OnFound) FScanner.OnFound(answer);
    }

    void Settled() {
        ++FProgress.Done;
        FChanged = true;
    }
    void Asked() {
        ++FProgress.Asked;
        FChanged = true;
    }

    // Each address once, in the order first listed.
    static std::vector<IPv4> Unique(const std::vector<IPv4>& addresses) {
        std::vector<IPv4> unique;
        std::unordered_set<IPv4> seen;
        for (IPv4 a : addresses)
            if (seen.insert(a).second) unique.push_back(a);
        return unique;
    }

    using EndAt = std::pair<Steady::time_point, IPv4>;

    Scanner& FScanner;
    const ScanOptions& FOptions;
    UdpSocket& FSocket;
    const std::vector<std::uint8_t> FRequest = EncodeFrame(EncodePayload(ReadVerRequest{}));
    ScanPacer FPacer;
    std::unordered_map<IPv4, Probe> FProbes;
    // When each address's wait ends, the earliest on top (an address answered
    // since is no longer among the probes).
    std::priority_queue<EndAt, std::vector<EndAt>, std::greater<>> FEnds;
    std::vector<ScanAnswer> FAnswers;
    ScanProgress FProgress;
    bool FChanged = true;
};

}  // namespace

Scanner::Scanner(const ScanOptions& options) : FOptions(options), FSocket(options.LocalAddress, options.LocalPort) {
    FOptions.Rate = std::clamp(FOptions.Rate, Timing.ScanRateLowest, Timing.ScanRateHighest);
    FOptions.Tries = std::clamp(FOptions.Tries, Timing.ScanTriesLowest, Timing.ScanTriesHighest);
    FSocket.SetReceiveBuffer(ReceiveBufferBytes);
}

std::vector<ScanAnswer> Scanner::Scan(const std::vector<IPv4>& addresses) {
    ScanRun run(*this, FOptions, FSocket, addresses);
    FStopped = false;
    run.Report();
    for (;;) {
        run.ReadArrived();
        if (FStop || (FOptions.Stop != nullptr && FOptions.Stop->load())) {
            FStopped = !run.Finished();
            break;
        }
        auto now = Steady::now();
        run.Expire(now);
        run.SendDue();
        run.Report();
        if (run.Finished()) break;
        now = Steady::now();
        run.Wait(now);
    }
    run.Report();
    return run.Answers();
}

}  // namespace bootload
