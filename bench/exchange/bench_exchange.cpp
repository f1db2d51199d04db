// Times read-version exchanges of the bootloader client against bootload-sim,
// started as its own process on a loopback address.
//
//   bench_exchange [--count N] [--runs R] [--sim-bind ADDR] [--out DIR]
//
// Each run times N exchanges in each of four modes, the modes taking turns so
// that a busy machine weighs on all of them alike:
//   paced  Cmd_ReadVer as the window does it: look, sleep 2 ms, run the queue
//   fast   Cmd_ReadVer with ClientOptions::Fast (block until the answer)
//   raw    the same request datagram on a plain blocking socket, no client:
//          the round trip through loopback and the simulator alone
//   sleep  the 2 ms pause alone (Platform::Sleep(2)), what the OS makes of it
// Every answered paced exchange costs at least one 2 ms pause, so 2 ms is the
// floor of the paced mode; raw is the floor of the fast mode. Each paced
// exchange is also split into its pauses, the running of the queue (where the
// answer is handed over and decoded) and the rest (framing, the send).
//
// Prints a summary (median and p90 per exchange over all runs, the spread of
// the per-run medians, ratios) and writes one time per line, in nanoseconds,
// to DIR/<mode>.ns, and the summary to DIR/summary.txt.

#include <fmt/printf.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Socket.h"
#include "protocol/Timing.h"
#include "protocol/UMyUDP.h"
#include "tools/process/SimProcess.h"

namespace {

using namespace bootload;
using bootload::testing::SimProcess;
using Clock = std::chrono::steady_clock;

struct ArgList {
    int Count = 1000;
    int Runs = 5;
    std::string SimBind = "127.0.0.200";
    std::string Out = "bench/out/exchange";
};

[[noreturn]] void Usage(const char* why) {
    std::fprintf(stderr,
                 "bench_exchange: %s\nusage: bench_exchange [--count N] [--runs R] [--sim-bind ADDR] [--out DIR]\n",
                 why);
    std::exit(2);
}

ArgList ParseArgs(int argc, char** argv) {
    ArgList a;
    for (int i = 1; i < argc; ++i) {
        const std::string k = argv[i];
        if (i + 1 >= argc) Usage(("missing value after " + k).c_str());
        const std::string v = argv[++i];
        if (k == "--count")
            a.Count = std::atoi(v.c_str());
        else if (k == "--runs")
            a.Runs = std::atoi(v.c_str());
        else if (k == "--sim-bind")
            a.SimBind = v;
        else if (k == "--out")
            a.Out = v;
        else
            Usage(("unknown option " + k).c_str());
    }
    if (a.Count < 1 || a.Count > 100000 || a.Runs < 1 || a.Runs > 50)
        Usage("count must lie in 1..100000, runs in 1..50");
    if (a.SimBind.rfind("127.", 0) != 0) Usage("the simulator must listen on a loopback address");
    return a;
}

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    // Nearest rank.
    std::size_t rank = static_cast<std::size_t>(p * static_cast<double>(v.size()) + 0.999999);
    rank = std::clamp<std::size_t>(rank, 1, v.size());
    return v[rank - 1];
}
double Median(const std::vector<double>& v) { return Percentile(v, 0.5); }

// StdPlatform with a stopwatch on the main thread's calls, to show where a
// paced exchange spends its time: in the pauses, in running the queue, or
// elsewhere (framing, the send, the looks).
class ProbePlatform : public Platform {
public:
    struct Tally {
        double SleepNs = 0;
        double PumpNs = 0;
        long Sleeps = 0;
    };
    std::uint32_t TickCount() override { return FInner.TickCount(); }
    void Sleep(std::uint32_t ms) override {
        const auto t0 = Clock::now();
        FInner.Sleep(ms);
        Totals.SleepNs += std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
        ++Totals.Sleeps;
    }
    void ProcessMessages() override {
        const auto t0 = Clock::now();
        FInner.ProcessMessages();
        Totals.PumpNs += std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    }
    void WaitForWork(std::uint32_t ms) override { FInner.WaitForWork(ms); }
    void RunHandOvers() override { FInner.RunHandOvers(); }
    void Synchronize(const std::function<void()>& fn) override { FInner.Synchronize(fn); }

    Tally Totals;

private:
    StdPlatform FInner;
};

struct Samples {
    std::vector<double> All;  // ns per exchange, every run
    std::vector<double> RunMedians;
    int Failed = 0;
    // Per timed exchange of the client modes: its pauses, their time, the
    // time spent running the queue, and the rest.
    std::vector<double> Pauses, PauseNs, PumpNs, OtherNs;
};

// Runs count exchanges through a fresh client; returns the time of each in ns.
std::vector<double> TimeClient(const SimProcess& sim, bool fast, int count, Samples& s) {
    ProbePlatform platform;
    ClientOptions options;
    options.LocalAddress = "127.0.0.1";
    options.LocalPort = 0;
    options.Fast = fast;
    TMyUDP client(platform, options);
    client.Open(sim.Address(), sim.Port());
    std::vector<double> ns;
    ns.reserve(static_cast<std::size_t>(count));
    std::string ver;
    // One untimed exchange first: ARP-free loopback, but the first send still
    // pays for route lookup and the simulator's first wake-up.
    client.Cmd_ReadVer(ver);
    for (int i = 0; i < count; ++i) {
        ver.clear();
        platform.Totals = {};
        const auto t0 = Clock::now();
        const bool ok = client.Cmd_ReadVer(ver);
        const auto t1 = Clock::now();
        if (!ok || ver != "1.2") ++s.Failed;
        const double total = std::chrono::duration<double, std::nano>(t1 - t0).count();
        ns.push_back(total);
        const auto& p = platform.Totals;
        s.Pauses.push_back(static_cast<double>(p.Sleeps));
        s.PauseNs.push_back(p.SleepNs);
        s.PumpNs.push_back(p.PumpNs);
        s.OtherNs.push_back(total - p.SleepNs - p.PumpNs);
    }
    return ns;
}

// The read-version datagram on a plain socket: send, block for the answer.
std::vector<double> TimeRaw(const SimProcess& sim, int count, int& failed) {
    UdpSocket socket("127.0.0.1", 0);
    FrameCodec codec;
    const std::vector<std::uint8_t> request =
        codec.Encode(static_cast<int>(ReadVerRequest{}.EncodeTo(std::span(codec.TXBuff).first(MaxPayloadBytes))));
    const in_addr to = ResolveIPv4(sim.Address());
    std::vector<std::uint8_t> buf(4096);
    std::vector<double> ns;
    ns.reserve(static_cast<std::size_t>(count));
    auto once = [&]() {
        socket.SendTo(to, sim.Port(), request.data(), request.size());
        sockaddr_in from{};
        const int n = socket.ReceiveFrom(buf.data(), buf.size(), from, Timing.BaseWaitMs);
        return n > 0 && codec.UnpackRX(buf.data(), static_cast<std::size_t>(n)) &&
               CommandOf(codec.RXBuff) == ReadVerRequest::Command;
    };
    once();
    for (int i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        const bool ok = once();
        const auto t1 = Clock::now();
        if (!ok) ++failed;
        ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    }
    return ns;
}

std::vector<double> TimeSleep(int count) {
    StdPlatform platform;
    std::vector<double> ns;
    ns.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        platform.Sleep(Timing.LookPauseMs);
        const auto t1 = Clock::now();
        ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    }
    return ns;
}

}  // namespace

int main(int argc, char** argv) {
    const ArgList args = ParseArgs(argc, argv);
    try {
        std::filesystem::create_directories(args.Out);
        SimProcess sim({"--bind", args.SimBind, "--port", "0"});
        std::printf("bootload-sim listening on %s:%u; %d runs x %d exchanges per mode\n", sim.Address().c_str(),
                    static_cast<unsigned>(sim.Port()), args.Runs, args.Count);
        std::fflush(stdout);

        const std::vector<std::string> modes{"paced", "fast", "raw", "sleep"};
        std::map<std::string, Samples> samples;
        for (int run = 1; run <= args.Runs; ++run) {
            for (const auto& mode : modes) {
                Samples& s = samples[mode];
                std::vector<double> ns;
                if (mode == "paced")
                    ns = TimeClient(sim, false, args.Count, s);
                else if (mode == "fast")
                    ns = TimeClient(sim, true, args.Count, s);
                else if (mode == "raw")
                    ns = TimeRaw(sim, args.Count, s.Failed);
                else
                    ns = TimeSleep(args.Count);
                s.RunMedians.push_back(Median(ns));
                s.All.insert(s.All.end(), ns.begin(), ns.end());
            }
            std::printf("run %d/%d: paced %.3f ms, fast %.3f ms, raw %.3f ms, sleep(2) %.3f ms (medians)\n", run,
                        args.Runs, samples["paced"].RunMedians.back() / 1e6, samples["fast"].RunMedians.back() / 1e6,
                        samples["raw"].RunMedians.back() / 1e6, samples["sleep"].RunMedians.back() / 1e6);
            std::fflush(stdout);
        }
        sim.Stop();

        for (const auto& mode : modes) {
            std::ofstream f(args.Out + "/" + mode + ".ns");
            for (double v : samples[mode].All) f << static_cast<long long>(v) << '\n';
        }

        constexpr double FloorNs = Timing.LookPauseMs * 1e6;
        const double paced = Median(samples["paced"].All);
        const double fast = Median(samples["fast"].All);
        const double raw = Median(samples["raw"].All);
        const double sleep = Median(samples["sleep"].All);

        std::string text;
        auto add = [&](const char* format, auto... v) { text += fmt::sprintf(format, v...); };
        add("exchange: Cmd_ReadVer against bootload-sim on %s, %d runs x %d exchanges\n", args.SimBind.c_str(),
            args.Runs, args.Count);
        add("  %-34s %9s %9s %19s %6s\n", "mode", "median", "p90", "run medians", "failed");
        const std::map<std::string, std::string> captions{{"paced", "paced (2 ms look, window's pacing)"},
                                                          {"fast", "fast (ClientOptions::Fast)"},
                                                          {"raw", "raw UDP round trip (peer)"},
                                                          {"sleep", "Sleep(2) alone"}};
        for (const auto& mode : modes) {
            const Samples& s = samples.at(mode);
            const auto [lo, hi] = std::minmax_element(s.RunMedians.begin(), s.RunMedians.end());
            add("  %-34s %6.3f ms %6.3f ms %7.3f..%6.3f ms %6d\n", captions.at(mode).c_str(), Median(s.All) / 1e6,
                Percentile(s.All, 0.9) / 1e6, *lo / 1e6, *hi / 1e6, s.Failed);
        }
        {
            const Samples& p = samples.at("paced");
            double more = 0;
            for (double v : p.Pauses) more += v > 1 ? 1 : 0;
            add("  paced, per exchange (medians): pauses %.3f ms + running the queue %.3f ms + other %.3f ms; "
                "%.1f%% of exchanges took more than one pause\n",
                Median(p.PauseNs) / 1e6, Median(p.PumpNs) / 1e6, Median(p.OtherNs) / 1e6,
                100.0 * more / static_cast<double>(p.Pauses.size()));
        }
        add("  paced / 2 ms floor          %6.3f   (target <= 1.10)\n", paced / FloorNs);
        add("  paced / measured Sleep(2)   %6.3f\n", paced / sleep);
        add("  fast / raw round trip       %6.3f\n", fast / raw);
        add("  paced / fast                %6.1f\n", paced / fast);
        std::fputs(text.c_str(), stdout);
        std::ofstream(args.Out + "/summary.txt") << text;
        int failed = 0;
        for (const auto& [_, s] : samples) failed += s.Failed;
        return failed == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_exchange: %s\n", e.what());
        return 1;
    }
}
