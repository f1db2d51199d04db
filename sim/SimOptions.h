// Command-line options of bootload-sim, the stand-in controller used by tests
// and benchmarks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/FaultTable.h"

namespace bootload::sim {

struct SimOptions {
    std::string Bind = "127.0.0.2";
    std::uint16_t Port = 6234;  // 0: ephemeral
    std::uint8_t Major = 1;
    std::uint8_t Minor = 2;
    int EraseDelayMs = 0;
    int VerifyDelayMs = 0;
    // Every answer is held back AnswerDelayMs, plus or minus up to
    // AnswerJitterMs drawn evenly for each answer (from Seed).
    int AnswerDelayMs = 0;
    int AnswerJitterMs = 0;
    // Every random stream of the run is drawn from Seed, each controller's
    // index and the stream's key (sim/RandomStream.h).
    std::uint64_t Seed = 1;
    // The faults, one value per row of sim/FaultTable.h.
    FaultSettings Faults;
    std::string FlashDump;  // empty: no dump
    std::string BootDump;   // the boot flash's dump; empty: none
    std::string FlashFile;  // empty: the flash lives in memory only
    // The longest --hold-program holds an answer.
    static constexpr int HoldProgramMaxMs = 2000;
    bool Log = false;
    double MaxRuntimeSeconds = 0;  // 0: run until a signal
    bool AllowNonLoopback = false;

    // A fleet: Controllers controllers on consecutive addresses from Bind, all
    // on the same port. The fault rows of addresses (--silent, --bad-verify,
    // --verify-echo) and these lists name controllers by address.
    int Controllers = 1;
    std::vector<std::string> FaultAt;  // the only ones the faults aimed by --fault-at hit (empty: all)
    std::vector<std::string> DieAt;    // the only ones the faults aimed by --die-at hit (empty: all)

    // One controller's own index in its fleet (0: the first) and traits (set
    // by ForController): those of the address rows that list it.
    int Index = 0;
    bool Silent = false;
    bool BadVerify = false;
    bool VerifyEcho = false;
};

// The options of controller k (0-based) of a fleet: its address (Bind + k),
// its index k (which, with Seed, seeds its own random streams), its traits
// and faults, and its dump and flash files (FILE, or FILE.ADDR when there are
// several controllers).
SimOptions ForController(const SimOptions& fleet, int k);

// Either options to run with, or the exit code to leave with at once (help
// shown, or an error already printed to stderr).
struct ParsedOptions {
    std::optional<SimOptions> Options;
    int ExitCode = 0;
};

ParsedOptions ParseSimOptions(int argc, char** argv);

}  // namespace bootload::sim
