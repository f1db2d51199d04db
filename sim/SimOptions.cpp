/*
 * Turns the command line into the options of a whole fleet and derives each single controller's
 * options from them. CLI11 checks values that can be judged alone while it parses; the Refusal
 * functions and ParseVersion then check what needs more than that, each giving the reason for a
 * rejection or a plain failure. ParseSimOptions returns either options with exit code 0, or no
 * options and the code to exit with. ForController relies on those checks: it expects a valid Bind
 * address and an index below Controllers.
 */
#include "sim/SimOptions.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>

#include "platform/Socket.h"

namespace bootload::sim {

namespace {

// Exit code of every rejected command line, whichever check turned it down.
constexpr int UsageError = 2;

// One decimal number of 1 to 3 digits, 0..255.
bool ParseOctet(const std::string& text, std::uint8_t& value) {
    // Three digits at most keep v at 999 or below, so the sum cannot overflow. Leading zeros pass:
    // 007 is 7.
    if (text.empty() || text.size() > 3) return false;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v > 255) return false;
    // Written only on success; a refused text leaves the caller's value alone.
    value = static_cast<std::uint8_t>(v);
    return true;
}

// "MAJOR.MINOR", each 0..255.
bool ParseVersion(const std::string& text, std::uint8_t& major, std::uint8_t& minor) {
    const auto dot = text.find('.');
    if (dot == std::string::npos) return false;
    // Splits at the first dot, so 1.2.3 leaves 2.3 for the minor part, where the second dot is
    // refused. An empty part fails as well. The major number may already be stored when the minor
    // one is refused.
    return ParseOctet(text.substr(0, dot), major) && ParseOctet(text.substr(dot + 1), minor);
}

// The simulator stands in for a controller on a test bench; it must never
// appear on a real network unless someone asks for it explicitly.
std::optional<std::string> BindRefusal(const std::string& bind, bool allowNonLoopback) {
    in_addr a{};
    // inet_pton resolves no names, so localhost is refused here too.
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
    // The result is not looked at: bind must already have passed BindRefusal.
    inet_pton(AF_INET, bind.c_str(), &a);
    a.s_addr = htonl(ntohl(a.s_addr) + static_cast<std::uint32_t>(k));
    return a;
}

std::string Text(const in_addr& a) {
    // INET_ADDRSTRLEN has room for the longest dotted address and its terminating zero.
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

// Compares positions in the fleet, not texts. An address outside the fleet yields no index and
// matches no k; an empty list gives false.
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
    std::vector<std::pair<std::string_view, const std::vector<std::string>*>> lists{{"--fault-at", &o.FaultAt},
                                                                                    {"--die-at", &o.DieAt}};
    // Fault rows that take addresses join the two aiming options, so a new row of that kind is
    // checked without a change here.
    for (const FaultRow& row : FaultTable)
        if (row.Kind == ValueKind::Addresses) lists.emplace_back(row.Option, &o.Faults[row.Id].Texts);
    for (const auto& [option, list] : lists)
        for (const auto& text : *list)
            if (!ControllerAt(o, text))
                return std::string(option) + " " + text + ": not one of the controllers' addresses (" + o.Bind +
                       (o.Controllers > 1 ? " to " + last : "") + ")";
    return std::nullopt;
}

// The option of one row of the fault table, bound to its value.
void AddFaultOption(CLI::App& app, const FaultRow& row, FaultValue& value) {
    // The option is bound to value by reference and filled during the parse, so value must live
    // until then.
    const std::string name(row.Option);
    const std::string help = HelpText(row);
    switch (row.Kind) {
        case ValueKind::Chance:
            app.add_option(name, value.Chance, help)->check(CLI::Range(0.0, 1.0))->capture_default_str();
            break;
        // Milliseconds and counts share the Number field; zero is allowed for both.
        case ValueKind::Ms:
        case ValueKind::Count:
            app.add_option(name, value.Number, help)->check(CLI::NonNegativeNumber)->capture_default_str();
            break;
        case ValueKind::Numbers:
            // Program requests are counted from 1, so 0 could match none of them.
            app.add_option(name, value.Numbers, help)->check(CLI::PositiveNumber);
            break;
        // Both stay text for now: pairs are read by PairsRefusal, and addresses can be judged only
        // once --bind and --controllers are known, in FleetRefusal.
        case ValueKind::Pairs:
        case ValueKind::Addresses:
            app.add_option(name, value.Texts, help)->type_name(row.Kind == ValueKind::Pairs ? "N:M" : "ADDR");
            break;
        case ValueKind::Choice:
            // Accepts just the words the table lists for this row.
            app.add_option(name, value.Choice, help)->check(CLI::IsMember(ChoicesOf(row)));
            break;
    }
}

// Reads the N:M values of the Pairs rows; an error text for the first that is not one.
std::optional<std::string> PairsRefusal(FaultSettings& faults) {
    for (const FaultRow& row : FaultTable) {
        if (row.Kind != ValueKind::Pairs) continue;
        FaultValue& value = faults[row.Id];
        for (const std::string& text : value.Texts) {
            int n = 0;
            int m = 0;
            char end = 0;
            // The extra %c catches trailing characters: 3:5 converts two items and passes, 3:5x
            // converts three and is refused, a lone 3 converts one. M must be larger than N
            // because an answer can wait only for a later request.
            if (std::sscanf(text.c_str(), "%d:%d%c", &n, &m, &end) != 2 || n < 1 || m <= n)
                return std::string(row.Option) + " " + text + ": expected N:M, 1 <= N < M";
            // Appends, so a second run over the same settings would store each pair twice.
            value.Pairs.emplace_back(n, m);
        }
    }
    return std::nullopt;
}

}  // namespace

// Starts from a copy of the fleet's options and narrows it to controller k: its own address and
// index, the faults aimed at it, and its own file names.
SimOptions ForController(const SimOptions& fleet, int k) {
    SimOptions o = fleet;
    o.Bind = Text(Nth(fleet.Bind, k));
    o.Index = k;
    // The three address lists become plain flags, so the controller need not know its place in the
    // fleet to apply them.
    o.Silent = Listed(fleet, fleet.Faults[Fault::Silent].Texts, k);
    o.BadVerify = Listed(fleet, fleet.Faults[Fault::BadVerify].Texts, k);
    o.VerifyEcho = Listed(fleet, fleet.Faults[Fault::VerifyEcho].Texts, k);
    // An empty list means the faults apply to every controller. Only when addresses are given do
    // the others have this group of faults reset.
    if (!fleet.FaultAt.empty() && !Listed(fleet, fleet.FaultAt, k)) o.Faults.Reset(Aim::FaultAt);
    if (!fleet.DieAt.empty() && !Listed(fleet, fleet.DieAt, k)) o.Faults.Reset(Aim::DieAt);
    // Each controller of a fleet needs files of its own, so its address is appended: flash.bin
    // becomes flash.bin.127.0.0.3. A single controller keeps the name as given.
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
    // Parsed as an int so that the range check sees the number as typed; 70000 would not fit the
    // 16-bit field.
    int port = o.Port;

    CLI::App app{
        "bootload-sim: a simulated controller bootloader on UDP, for tests and benchmarks.\n"
        "Prints \"listening on ADDR:PORT\" on stdout once bound; everything else goes to stderr.",
        "bootload-sim"};
    // Options begin with "-" on every platform; "/..." is a path, also on Windows.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", std::string("bootload-sim ") + BOOTLOAD_FILE_VERSION);
    // CLI11 keeps references to the bound variables and writes to them in parse(), which is why o,
    // version and port are declared before app.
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
    app.add_option(
           "--seed", o.Seed,
           "seed of the faults and the answer delay's jitter: each controller's every fault draws from a stream "
           "of its own, made of the seed, the controller's place in the fleet and the fault's option; the "
           "same seed replays the same faults")
        ->capture_default_str();
    // One option per row of the fault table, each bound to the value stored under that row's Id.
    for (const FaultRow& row : FaultTable) AddFaultOption(app, row, o.Faults[row.Id]);
    app.add_option("--flash-dump", o.FlashDump,
                   "on exit, write the whole 10 MiB flash to this file; with several controllers, each to "
                   "FILE.ADDR (e.g. flash.bin.127.0.0.3)");
    app.add_option("--boot-flash-dump", o.BootDump,
                   "on exit, write the 64 KiB boot flash (mapped addresses from 0x9FC00000) to this file; with "
                   "several controllers, each to FILE.ADDR");
    app.add_option("--flash-file", o.FlashFile,
                   "keep the flash in this file across restarts (created erased when missing; every write is "
                   "journalled in FILE.journal, so a simulator killed at any moment leaves each write whole or "
                   "undone); with several controllers, each in FILE.ADDR");
    app.add_option("--controllers", o.Controllers,
                   "answer as N controllers on N consecutive addresses from --bind (127.0.0.2, 127.0.0.3, ...), "
                   "all on the same port (with --port 0, the one the first picked), each with its own flash; "
                   "prints one \"listening on\" line per controller")
        ->check(CLI::Range(1, 4096))
        ->capture_default_str();
    app.add_option("--fault-at", o.FaultAt,
                   "aim " + OptionsAimedBy(Aim::FaultAt) +
                       " at the controller at ADDR only (may be repeated; default: every controller)")
        ->type_name("ADDR");
    app.add_option("--die-at", o.DieAt,
                   "aim " + OptionsAimedBy(Aim::DieAt) +
                       " at the controller at ADDR only (may be repeated; default: every controller)")
        ->type_name("ADDR");
    app.add_flag("--log", o.Log, "log every request and answer on stderr");
    app.add_option("--max-runtime", o.MaxRuntimeSeconds, "exit after this many seconds (0: no limit)")
        ->check(CLI::Range(0.0, 31536000.0))
        ->capture_default_str();
    app.add_flag("--allow-non-loopback", o.AllowNonLoopback, "allow a --bind address outside 127.0.0.0/8");

    try {
        // Requests for help or the version also leave parse() as an exception; exit() returns 0
        // for those.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);  // prints the help, or the error to stderr
        // Every other parse failure becomes UsageError, whatever code CLI11 has for it.
        return {std::nullopt, code == 0 ? 0 : UsageError};
    }
    // Needed even when nothing is refused: this call also fills the Pairs that the loop reads.
    if (const auto refusal = PairsRefusal(o.Faults)) {
        std::cerr << "bootload-sim: " << *refusal << "\n";
        return {std::nullopt, UsageError};
    }
    if (!ParseVersion(version, o.Major, o.Minor)) {
        std::cerr << "bootload-sim: --bootloader-version " << version << ": expected MAJOR.MINOR, each 0..255\n";
        return {std::nullopt, UsageError};
    }
    // Must come before FleetRefusal, which does arithmetic on Bind and takes for granted that it
    // parses.
    if (const auto refusal = BindRefusal(o.Bind, o.AllowNonLoopback)) {
        std::cerr << "bootload-sim: " << *refusal << "\n";
        return {std::nullopt, UsageError};
    }
    if (const auto refusal = FleetRefusal(o)) {
        std::cerr << "bootload-sim: " << *refusal << "\n";
        return {std::nullopt, UsageError};
    }
    // Fits, since the option's check allowed 0..65535 only.
    o.Port = static_cast<std::uint16_t>(port);
    return {o, 0};
}

}  // namespace bootload::sim
