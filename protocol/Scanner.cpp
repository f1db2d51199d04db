#include "protocol/Scanner.h"

#include <algorithm>
#include <array>
#include <deque>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "protocol/ScanPacer.h"
#include "protocol/TAPUDP.h"
#include "protocol/Timing.h"
#include "protocol/Wire.h"

namespace bootload {

namespace {

using TSteady = std::chrono::steady_clock;

// The version step's whole wait.
constexpr std::chrono::milliseconds ProbeWait{Timing.BaseWaitMs + Timing.ExtraWaitMs(CmdReadVer)};

// Reads at most this many datagrams in one look, so that a socket that keeps
// reporting errors cannot hold the scan.
constexpr int MostReadsPerLook = 4096;

// One scan: the probes under way and what came of them.
class TScanRun {
public:
    TScanRun(TScanner& scanner, const TScanOptions& options, UdpSocket& socket, const std::vector<IPv4>& addresses)
        : FScanner(scanner),
          FOptions(options),
          FSocket(socket),
          FPacer(Unique(addresses), options.Rate, TScanner::BurstSize, Timing.ScanSendAttempts,
                 std::chrono::milliseconds(Timing.ScanResendPauseMs)) {
        FProgress.Total = FPacer.Total();
    }

    bool Finished() const { return FPacer.Finished() && FOutstanding.empty(); }

    // Sends the requests that have come due by the clock.
    void SendDue() {
        for (;;) {
            const auto request = FPacer.Next(TSteady::now());
            if (!request) return;
            try {
                if (FScanner.BeforeSend) FScanner.BeforeSend(request->Address, request->Attempt);
                in_addr to{};
                to.s_addr = htonl(request->Address);
                FSocket.SendTo(to, FOptions.Port, FRequest.data(), FRequest.size());
            } catch (const SocketError& e) {
                // Refused for the moment: sent again after a pause, before
                // anything else. An unreachable host may be an earlier
                // request's neighbour that could not be resolved, reported by
                // this send, which it stopped: this request is sent again too.
                if ((e.Temporary() || e.Unreachable()) && FPacer.Refused(*request, TSteady::now())) return;
                if (FScanner.OnSendError) FScanner.OnSendError(request->Address, e.what());
                Asked();
                Settled();
                continue;
            }
            const auto sentAt = TSteady::now();
            FOutstanding.emplace(request->Address, sentAt);
            FSendOrder.emplace_back(request->Address, sentAt);
            Asked();
        }
    }

    // Waits until the next look: 2 ms, or with Fast until a datagram arrives,
    // the next request is due or the oldest probe's wait is over.
    void Wait(TSteady::time_point now) {
        if (!FOptions.Fast) {
            std::this_thread::sleep_for(TScanner::LookEvery);
            return;
        }
        auto until = now + ProbeWait;
        if (!FSendOrder.empty()) until = FSendOrder.front().second + ProbeWait;
        if (!FPacer.Finished()) until = std::min(until, std::max(FPacer.NextDue(now), now + TScanner::LookEvery));
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        FSocket.WaitReadable(static_cast<int>(std::max<std::int64_t>(ms, 0)));
    }

    // Reads every datagram that has arrived and takes the answers among them.
    void ReadArrived() {
        std::array<std::uint8_t, TAPUDP::BufferSize> buf;
        for (int k = 0; k < MostReadsPerLook; ++k) {
            sockaddr_in from{};
            const int n = FSocket.ReceiveFrom(buf.data(), buf.size(), from, 0);
            if (n == 0) return;
            if (n > 0) Take(buf.data(), static_cast<std::size_t>(n), from, TSteady::now());
        }
    }

    // Gives up on the probes whose wait is over.
    void Expire(TSteady::time_point now) {
        while (!FSendOrder.empty() && now - FSendOrder.front().second >= ProbeWait) {
            if (FOutstanding.erase(FSendOrder.front().first) > 0) Settled();
            FSendOrder.pop_front();
        }
    }

    void Report() {
        if (FChanged && FScanner.OnProgress) FScanner.OnProgress(FProgress);
        FChanged = false;
    }

    std::vector<TScanAnswer> Answers() {
        std::sort(FAnswers.begin(), FAnswers.end(), [](const auto& a, const auto& b) { return a.Address < b.Address; });
        return std::move(FAnswers);
    }

private:
    // An answer counts when it comes from an address asked and not yet
    // settled, from the controllers' port, within the probe's wait, and holds
    // a valid frame with the version request's code and the version's bytes.
    // Anything else is dropped.
    void Take(const std::uint8_t* data, std::size_t len, const sockaddr_in& from, TSteady::time_point at) {
        if (len > TAPUDP::LongestAnswer || ntohs(from.sin_port) != FOptions.Port) return;
        const IPv4 address = ntohl(from.sin_addr.s_addr);
        const auto probe = FOutstanding.find(address);
        if (probe == FOutstanding.end() || at - probe->second >= ProbeWait) return;
        const auto payload = DecodeFrame(data, len);
        const auto version = payload ? TReadVerAnswer::Decode(*payload) : std::nullopt;
        if (!version) return;
        TScanAnswer answer;
        answer.Address = address;
        answer.Version = version->Text();
        answer.Ms = std::chrono::duration<double, std::milli>(at - probe->second).count();
        FOutstanding.erase(probe);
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

    TScanner& FScanner;
    const TScanOptions& FOptions;
    UdpSocket& FSocket;
    const std::vector<std::uint8_t> FRequest = EncodeFrame(EncodePayload(TReadVerRequest{}));
    ScanPacer FPacer;
    std::unordered_map<IPv4, TSteady::time_point> FOutstanding;   // address -> when its request left
    std::deque<std::pair<IPv4, TSteady::time_point>> FSendOrder;  // oldest first (all waits are equal)
    std::vector<TScanAnswer> FAnswers;
    TScanProgress FProgress;
    bool FChanged = true;
};

}  // namespace

TScanner::TScanner(const TScanOptions& options) : FOptions(options), FSocket(options.LocalAddress, options.LocalPort) {
    FOptions.Rate = std::clamp(FOptions.Rate, Timing.ScanRateLowest, Timing.ScanRateHighest);
    FSocket.SetReceiveBuffer(ReceiveBufferBytes);
}

std::vector<TScanAnswer> TScanner::Scan(const std::vector<IPv4>& addresses) {
    TScanRun run(*this, FOptions, FSocket, addresses);
    run.Report();
    for (;;) {
        run.ReadArrived();
        if (FStop || (FOptions.Stop != nullptr && FOptions.Stop->load())) break;
        auto now = TSteady::now();
        run.Expire(now);
        run.SendDue();
        run.Report();
        if (run.Finished()) break;
        now = TSteady::now();
        run.Wait(now);
    }
    run.Report();
    return run.Answers();
}

}  // namespace bootload
