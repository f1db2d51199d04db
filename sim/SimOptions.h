// Command-line options of bootload-sim, the stand-in controller used by tests
// and benchmarks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bootload::sim {

// Chances (0..1) of each injected fault, drawn once per received request.
struct FaultRates {
    double Drop = 0;        // request ignored entirely
    double DropAnswer = 0;  // request processed, answer not sent
    double Dup = 0;         // answer sent twice
    double Delay = 0;       // answer held back DelayMs
    double Corrupt = 0;     // one byte of the answer datagram changed
    double Replay = 0;      // an earlier answer sent again 0.1..2 s later
    int DelayMs = 300;
};

struct SimOptions {
    std::string Bind = "127.0.0.2";
    std::uint16_t Port = 6234;  // 0: ephemeral
    std::uint8_t Major = 1;
    std::uint8_t Minor = 2;
    int EraseDelayMs = 0;
    int VerifyDelayMs = 0;
    // Every answer is held back AnswerDelayMs, plus or minus up to
    // AnswerJitterMs drawn evenly for each answer (seeded by Seed).
    int AnswerDelayMs = 0;
    int AnswerJitterMs = 0;
    std::uint32_t Seed = 1;
    FaultRates Faults;
    std::string FlashDump;    // empty: no dump
    std::string BootDump;     // the boot flash's dump; empty: none
    std::string FlashFile;    // empty: the flash lives in memory only
    int DieAfterPackets = 0;  // 0: never; else stop answering for good after this many program packets
    // Program requests picked by their number (1: the first this controller
    // receives, resends counted): those ignored, and those whose answer is
    // held until request M arrives (N, M), at most HoldProgramMaxMs.
    std::vector<int> LoseProgram;
    std::vector<std::pair<int, int>> HoldProgram;
    static constexpr int HoldProgramMaxMs = 2000;
    // A datagram sent right behind every verify answer, as a faulty
    // controller or a stray sender might: none, "junk" (the first bytes of a
    // frame that says the range matches, with no CRC and no end byte) or
    // "other-code" (a valid frame of the run command whose bytes after the
    // code read as the request's CRC and status 1).
    std::string VerifyTrailer;
    bool Log = false;
    double MaxRuntimeSeconds = 0;  // 0: run until a signal
    bool AllowNonLoopback = false;

    // A fleet: Controllers controllers on consecutive addresses from Bind, all
    // on the same port. The lists name controllers by address.
    int Controllers = 1;
    std::vector<std::string> SilentAt;     // never answer
    std::vector<std::string> BadVerifyAt;  // answer every verify with a wrong CRC
    std::vector<std::string> EchoAt;       // answer every verify with the CRC asked, status 1
    std::vector<std::string> FaultAt;      // the only ones the chance faults hit (empty: all)
    std::vector<std::string> DieAt;        // the only ones --die-after-packets hits (empty: all)

    // One controller's own traits (set by ForController).
    bool Silent = false;
    bool BadVerify = false;
    bool VerifyEcho = false;
};

// The options of controller k (0-based) of a fleet: its address (Bind + k),
// its traits and faults, its own seed (Seed + k) and its dump and flash files
// (FILE, or FILE.ADDR when there are several controllers).
SimOptions ForController(const SimOptions& fleet, int k);

// Either options to run with, or the exit code to leave with at once (help
// shown, or an error already printed to stderr).
struct ParsedOptions {
    std::optional<SimOptions> Options;
    int ExitCode = 0;
};

ParsedOptions ParseSimOptions(int argc, char** argv);

}  // namespace bootload::sim
