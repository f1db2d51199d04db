#include "sim/SimOptions.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>

#include "platform/Socket.h"

namespace bootload::sim {

namespace {

constexpr int UsageError = 2;

// One decimal number of 1 to 3 digits, 0..255.
bool ParseOctet(const std::string& text, std::uint8_t& value) {
    if (text.empty() || text.size() > 3) return false;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v > 255) return false;
    value = static_cast<std::uint8_t>(v);
    return true;
}

// "MAJOR.MINOR", each 0..255.
bool ParseVersion(const std::string& text, std::uint8_t& major, std::uint8_t& minor) {
    const auto dot = text.find('.');
    if (dot == std::string::npos) return false;
    return ParseOctet(text.substr(0, dot), major) && ParseOctet(text.substr(dot + 1), minor);
}

// The simulator stands in for a controller on a test bench; it must never
// appear on a real network unless someone asks for it explicitly.
std::optional<std::string> BindRefusal(const std::string& bind, bool allowNonLoopback) {
    in_addr a{};
    if (inet_pton(AF_INET, bind.c_str(), &a) != 1) return "--bind " + bind + ": not a dotted IPv4 address";
    const auto firstOctet = static_cast<std::uint8_t>(ntohl(a.s_addr) >> 24);
    if (firstOctet != 127 && !allowNonLoopback)
        return "--bind " + bind +
               ": refused, bootload-sim is a test device and listens on loopback addresses (127.0.0.0/8) only, "
               "so that no tool on the network mistakes it for a real controller; pass --allow-non-loopback "
               "to bind it elsewhere anyway";
    return std::nullopt;
}

// The address of controller k: Bind + k as a 32-bit number.
in_addr Nth(const std::string& bind, int k) {
    in_addr a{};
    inet_pton(AF_INET, bind.c_str(), &a);
    a.s_addr = htonl(ntohl(a.s_addr) + static_cast<std::uint32_t>(k));
    return a;
}

std::string Text(const in_addr& a) {
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

// Index of the controller at address text, if any.
std::optional<int> ControllerAt(const SimOptions& o, const std::string& text) {
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
    in_addr first{};
    inet_pton(AF_INET, o.Bind.c_str(), &first);
    const std::uint32_t k = ntohl(a.s_addr) - ntohl(first.s_addr);
    if (k >= static_cast<std::uint32_t>(o.Controllers)) return std::nullopt;
    return static_cast<int>(k);
}

bool Listed(const SimOptions& o, const std::vector<std::string>& list, int k) {
    for (const auto& text : list)
        if (ControllerAt(o, text) == k) return true;
    return false;
}

// Every address of the fleet must pass the bind rule, and every address a
// fault option names must be one of them.
std::optional<std::string> FleetRefusal(const SimOptions& o) {
    in_addr first{};
    inet_pton(AF_INET, o.Bind.c_str(), &first);
    if (static_cast<std::uint64_t>(ntohl(first.s_addr)) + static_cast<std::uint64_t>(o.Controllers) - 1 > 0xFFFFFFFFull)
        return "--controllers " + std::to_string(o.Controllers) + ": the addresses run past 255.255.255.255";
    const std::string last = Text(Nth(o.Bind, o.Controllers - 1));
    if (BindRefusal(last, o.AllowNonLoopback))
        return "--controllers " + std::to_string(o.Controllers) + ": the last controller's address " + last +
               " lies outside 127.0.0.0/8 (see --allow-non-loopback)";
    const std::pair<const char*, const std::vector<std::string>*> lists[] = {{"--silent", &o.SilentAt},
                                                                             {"--bad-verify", &o.BadVerifyAt},
                                                                             {"--verify-echo", &o.EchoAt},
                                                                             {"--fault-at", &o.FaultAt},
                                                                             {"--die-at", &o.DieAt}};
    for (const auto& [option, list] : lists)
        for (const auto& text : *list)
            if (!ControllerAt(o, text))
                return std::string(option) + " " + text + ": not one of the controllers' addresses (" + o.Bind +
                       (o.Controllers > 1 ? " to " + last : "") + ")";
    return std::nullopt;
}

}  // namespace

SimOptions ForController(const SimOptions& fleet, int k) {
    SimOptions o = fleet;
    o.Bind = Text(Nth(fleet.Bind, k));
    o.Seed = fleet.Seed + static_cast<std::uint32_t>(k);
    o.Silent = Listed(fleet, fleet.SilentAt, k);
    o.BadVerify = Listed(fleet, fleet.BadVerifyAt, k);
    o.VerifyEcho = Listed(fleet, fleet.EchoAt, k);
    if (!fleet.FaultAt.empty() && !Listed(fleet, fleet.FaultAt, k)) o.Faults = FaultRates{};
    if (!fleet.DieAt.empty() && !Listed(fleet, fleet.DieAt, k)) o.DieAfterPackets = 0;
    if (fleet.Controllers > 1) {
        if (!fleet.FlashDump.empty()) o.FlashDump = fleet.FlashDump + "." + o.Bind;
        if (!fleet.BootDump.empty()) o.BootDump = fleet.BootDump + "." + o.Bind;
        if (!fleet.FlashFile.empty()) o.FlashFile = fleet.FlashFile + "." + o.Bind;
    }
    return o;
}

ParsedOptions ParseSimOptions(int argc, char** argv) {
    SimOptions o;
    std::string version = "1.2";
    int port = o.Port;

    CLI::App app{
        "bootload-sim: a simulated controller bootloader on UDP, for tests and benchmarks.\n"
        "Prints \"listening on ADDR:PORT\" on stdout once bound; everything else goes to stderr.",
        "bootload-sim"};
    // Options begin with "-" on every platform; "/..." is a path, also on Windows.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", std::string("bootload-sim ") + BOOTLOAD_FILE_VERSION);
    app.add_option("--bind", o.Bind, "IPv4 address to listen on (loopback only, see --allow-non-loopback)")
        ->capture_default_str();
    app.add_option("--port", port, "UDP port to listen on; 0 picks a free one")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    app.add_option("--bootloader-version", version, "bootloader version to report, MAJOR.MINOR (0..255 each)")
        ->capture_default_str();
    app.add_option("--erase-delay", o.EraseDelayMs, "ms between an erase request and its answer")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_option("--verify-delay", o.VerifyDelayMs, "ms between a verify request and its answer")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_option("--answer-delay", o.AnswerDelayMs, "ms every answer is held back, as a network's round trip")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_option("--jitter", o.AnswerJitterMs,
                   "ms the answer delay varies by, drawn evenly from -MS..+MS for each answer (never below 0)")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_option("--seed", o.Seed,
                   "seed of the fault generator and the answer delay; the same seed replays the same faults")
        ->capture_default_str();
    const auto chance = CLI::Range(0.0, 1.0);
    app.add_option("--drop", o.Faults.Drop, "chance that a request is ignored entirely")
        ->check(chance)
        ->capture_default_str();
    app.add_option("--drop-answer", o.Faults.DropAnswer, "chance that a request is carried out but not answered")
        ->check(chance)
        ->capture_default_str();
    app.add_option("--dup", o.Faults.Dup, "chance that an answer is sent twice")->check(chance)->capture_default_str();
    app.add_option("--delay", o.Faults.Delay, "chance that an answer is held back --delay-ms")
        ->check(chance)
        ->capture_default_str();
    app.add_option("--delay-ms", o.Faults.DelayMs, "how long a delayed answer is held back, ms")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_option("--corrupt", o.Faults.Corrupt, "chance that one byte of an answer datagram is changed")
        ->check(chance)
        ->capture_default_str();
    app.add_option("--replay", o.Faults.Replay, "chance that an earlier answer is sent again 0.1..2 s later")
        ->check(chance)
        ->capture_default_str();
    app.add_option("--flash-dump", o.FlashDump,
                   "on exit, write the whole 10 MiB flash to this file; with several controllers, each to "
                   "FILE.ADDR (e.g. flash.bin.127.0.0.3)");
    app.add_option("--boot-flash-dump", o.BootDump,
                   "on exit, write the 64 KiB boot flash (mapped addresses from 0x9FC00000) to this file; with "
                   "several controllers, each to FILE.ADDR");
    std::vector<std::string> holds;
    app.add_option("--lose-program", o.LoseProgram,
                   "ignore the Nth program request this controller receives (1: the first; resends count; may be "
                   "repeated): one request lost at a chosen packet")
        ->check(CLI::PositiveNumber);
    app.add_option("--hold-program", holds,
                   "hold the answer to the Nth program request until the Mth arrives (then it goes out right "
                   "behind that one's own), at most 2 s, N:M with M > N (may be repeated): an answer inside its "
                   "wait that comes after the client has moved on")
        ->type_name("N:M");
    app.add_option("--flash-file", o.FlashFile,
                   "keep the flash in this file across restarts (created erased when missing; every write is "
                   "journalled in FILE.journal, so a simulator killed at any moment leaves each write whole or "
                   "undone); with several controllers, each in FILE.ADDR");
    app.add_option("--die-after-packets", o.DieAfterPackets,
                   "after answering this many program packets, stop dead and answer nothing more, as a controller "
                   "losing power would (0: never)")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_option("--controllers", o.Controllers,
                   "answer as N controllers on N consecutive addresses from --bind (127.0.0.2, 127.0.0.3, ...), "
                   "all on the same port (with --port 0, the one the first picked), each with its own flash; "
                   "prints one \"listening on\" line per controller")
        ->check(CLI::Range(1, 4096))
        ->capture_default_str();
    app.add_option("--silent", o.SilentAt, "the controller at ADDR never answers (may be repeated)")->type_name("ADDR");
    app.add_option("--bad-verify", o.BadVerifyAt,
                   "the controller at ADDR answers every verify with a wrong CRC, status 1 (may be repeated)")
        ->type_name("ADDR");
    app.add_option("--verify-echo", o.EchoAt,
                   "the controller at ADDR answers every verify with the CRC it was asked, status 1, whatever its "
                   "flash holds (may be repeated)")
        ->type_name("ADDR");
    app.add_option("--fault-at", o.FaultAt,
                   "aim --drop, --drop-answer, --dup, --delay, --corrupt and --replay at the controller at ADDR "
                   "only (may be repeated; default: every controller)")
        ->type_name("ADDR");
    app.add_option("--die-at", o.DieAt,
                   "aim --die-after-packets at the controller at ADDR only (may be repeated; default: every "
                   "controller)")
        ->type_name("ADDR");
    app.add_option("--verify-trailer", o.VerifyTrailer,
                   "after every verify answer send one more datagram: junk (a frame's start claiming the range "
                   "matches, no CRC, no end byte) or other-code (a valid run frame whose bytes read as a match)")
        ->check(CLI::IsMember({"junk", "other-code"}));
    app.add_flag("--log", o.Log, "log every request and answer on stderr");
    app.add_option("--max-runtime", o.MaxRuntimeSeconds, "exit after this many seconds (0: no limit)")
        ->check(CLI::Range(0.0, 31536000.0))
        ->capture_default_str();
    app.add_flag("--allow-non-loopback", o.AllowNonLoopback, "allow a --bind address outside 127.0.0.0/8");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);  // prints the help, or the error to stderr
        return {std::nullopt, code == 0 ? 0 : UsageError};
    }
    for (const std::string& hold : holds) {
        int n = 0;
        int m = 0;
        char end = 0;
        if (std::sscanf(hold.c_str(), "%d:%d%c", &n, &m, &end) != 2 || n < 1 || m <= n) {
            std::cerr << "bootload-sim: --hold-program " << hold << ": expected N:M, 1 <= N < M\n";
            return {std::nullopt, UsageError};
        }
        o.HoldProgram.emplace_back(n, m);
    }
    if (!ParseVersion(version, o.Major, o.Minor)) {
        std::cerr << "bootload-sim: --bootloader-version " << version << ": expected MAJOR.MINOR, each 0..255\n";
        return {std::nullopt, UsageError};
    }
    if (const auto refusal = BindRefusal(o.Bind, o.AllowNonLoopback)) {
        std::cerr << "bootload-sim: " << *refusal << "\n";
        return {std::nullopt, UsageError};
    }
    if (const auto refusal = FleetRefusal(o)) {
        std::cerr << "bootload-sim: " << *refusal << "\n";
        return {std::nullopt, UsageError};
    }
    o.Port = static_cast<std::uint16_t>(port);
    return {o, 0};
}

}  // namespace bootload::sim
