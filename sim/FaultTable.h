// The simulator's faults, one row each: the option that sets it, the kind of
// its value, what it does to a request or an answer (the text of --help and of
// the log's list at the start) and the word the log puts behind a request or
// answer it hit. The option parser, --help, the log and the fault injector
// all read this table; a new fault is a name in Fault, a row here and its
// action where requests are handled (sim/SimLoop.cpp, or sim/SimController.cpp
// for what a bootloader answers).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bootload::sim {

// Every fault, in the table's order.
enum class Fault : std::size_t {
    Drop,
    DropAnswer,
    Dup,
    Delay,
    Corrupt,
    Replay,
    DelayMs,
    LoseProgram,
    HoldProgram,
    DieAfterPackets,
    Silent,
    BadVerify,
    VerifyEcho,
    VerifyTrailer,
    End  // not a fault: the number of them
};

constexpr std::size_t FaultCount = static_cast<std::size_t>(Fault::End);
constexpr std::size_t Index(Fault f) noexcept { return static_cast<std::size_t>(f); }

enum class ValueKind {
    Chance,     // 0..1: drawn for every request from the fault's own random stream
    Ms,         // a time in ms, 0 or more
    Count,      // a number, 0 or more (0: off)
    Numbers,    // a number, 1 or more; the option may be repeated
    Pairs,      // N:M with 1 <= N < M; the option may be repeated
    Addresses,  // a controller's address; the option may be repeated
    Choice,     // one of the row's Choices
};

// The option that narrows a fault to the controllers it lists (default: all).
enum class Aim { Every, FaultAt, DieAt };

struct FaultRow {
    Fault Id;
    std::string_view Option;  // also the key of the fault's random stream: never renamed
    ValueKind Kind;
    std::string_view Does;      // for a chance, the text after "chance that "
    std::string_view Tag = {};  // the log's word on what it hit; empty: none
    int Words = 0;              // a chance's 64-bit draws for every request beside its own
    int Default = 0;            // Ms, Count: the value when the option is not given
    Aim AimedBy = Aim::Every;
    std::string_view Choices = {};  // Choice: the values, separated by spaces
};

constexpr int MaxWords = 2;

inline constexpr std::array<FaultRow, FaultCount> FaultTable{{
    {.Id = Fault::Drop,
     .Option = "--drop",
     .Kind = ValueKind::Chance,
     .Does = "a request is ignored entirely",
     .Tag = "dropped",
     .AimedBy = Aim::FaultAt},
    {.Id = Fault::DropAnswer,
     .Option = "--drop-answer",
     .Kind = ValueKind::Chance,
     .Does = "a request is carried out but not answered",
     .Tag = "answer dropped",
     .AimedBy = Aim::FaultAt},
    {.Id = Fault::Dup,
     .Option = "--dup",
     .Kind = ValueKind::Chance,
     .Does = "an answer is sent twice",
     .Tag = "dup",
     .AimedBy = Aim::FaultAt},
    {.Id = Fault::Delay,
     .Option = "--delay",
     .Kind = ValueKind::Chance,
     .Does = "an answer is held back --delay-ms",
     .Tag = "delayed",
     .AimedBy = Aim::FaultAt},
    {.Id = Fault::Corrupt,
     .Option = "--corrupt",
     .Kind = ValueKind::Chance,
     .Does = "one byte of an answer datagram is changed",
     .Tag = "corrupt",
     .Words = 2,  // which byte, which new value
     .AimedBy = Aim::FaultAt},
    {.Id = Fault::Replay,
     .Option = "--replay",
     .Kind = ValueKind::Chance,
     .Does = "an earlier answer is sent again 0.1..2 s later",
     .Tag = "replay",
     .Words = 2,  // which earlier answer, how much later
     .AimedBy = Aim::FaultAt},
    {.Id = Fault::DelayMs,
     .Option = "--delay-ms",
     .Kind = ValueKind::Ms,
     .Does = "how long a delayed answer is held back, ms",
     .Default = 300},
    {.Id = Fault::LoseProgram,
     .Option = "--lose-program",
     .Kind = ValueKind::Numbers,
     .Does = "ignore the Nth program request this controller receives (1: the first; resends count; may be "
             "repeated): one request lost at a chosen packet",
     .Tag = "lost: --lose-program"},
    {.Id = Fault::HoldProgram,
     .Option = "--hold-program",
     .Kind = ValueKind::Pairs,
     .Does = "hold the answer to the Nth program request until the Mth arrives (then it goes out right behind "
             "that one's own), at most 2 s, N:M with M > N (may be repeated): an answer inside its wait that "
             "comes after the client has moved on",
     .Tag = "held for program request"},
    {.Id = Fault::DieAfterPackets,
     .Option = "--die-after-packets",
     .Kind = ValueKind::Count,
     .Does = "after answering this many program packets, stop dead and answer nothing more, as a controller "
             "losing power would (0: never)",
     .Tag = "power cut",
     .AimedBy = Aim::DieAt},
    {.Id = Fault::Silent,
     .Option = "--silent",
     .Kind = ValueKind::Addresses,
     .Does = "the controller at ADDR never answers (may be repeated)",
     .Tag = "silent"},
    {.Id = Fault::BadVerify,
     .Option = "--bad-verify",
     .Kind = ValueKind::Addresses,
     .Does = "the controller at ADDR answers every verify with a wrong CRC, status 1 (may be repeated)"},
    {.Id = Fault::VerifyEcho,
     .Option = "--verify-echo",
     .Kind = ValueKind::Addresses,
     .Does = "the controller at ADDR answers every verify with the CRC it was asked, status 1, whatever its "
             "flash holds (may be repeated)"},
    {.Id = Fault::VerifyTrailer,
     .Option = "--verify-trailer",
     .Kind = ValueKind::Choice,
     .Does = "after every verify answer send one more datagram: junk (a frame's start claiming the range "
             "matches, no CRC, no end byte) or other-code (a valid run frame whose bytes read as a match)",
     .Choices = "junk other-code"},
}};

// Each row stands at its fault's place, so Row(f) is an index.
constexpr bool RowsInOrder() {
    for (std::size_t i = 0; i < FaultCount; ++i)
        if (Index(FaultTable[i].Id) != i || FaultTable[i].Words > MaxWords) return false;
    return true;
}
static_assert(RowsInOrder(), "each fault's row at its place in Fault, with at most MaxWords draws");

constexpr const FaultRow& Row(Fault f) noexcept { return FaultTable[Index(f)]; }

// A fault's value, in the member its row's kind uses.
struct FaultValue {
    double Chance = 0;                       // Chance
    int Number = 0;                          // Ms, Count
    std::vector<int> Numbers;                // Numbers
    std::vector<std::pair<int, int>> Pairs;  // Pairs, once parsed
    std::vector<std::string> Texts;          // Addresses; Pairs as given
    std::string Choice;                      // Choice ("": none)
};

// The value of every fault, each at its row's default until set.
class FaultSettings {
public:
    FaultSettings();

    FaultValue& operator[](Fault f) noexcept { return values_[Index(f)]; }
    const FaultValue& operator[](Fault f) const noexcept { return values_[Index(f)]; }

    // Puts every fault that aim narrows back to its default.
    void Reset(Aim aim);
    // Whether the fault of row is set away from its default.
    bool IsSet(const FaultRow& row) const;
    // The row's option and its value as given, e.g. "--drop 0.01".
    std::string Shown(const FaultRow& row) const;

private:
    std::array<FaultValue, FaultCount> values_;
};

// The row's --help text.
std::string HelpText(const FaultRow& row);
// The values of a Choice row.
std::vector<std::string> ChoicesOf(const FaultRow& row);
// The options of the faults aim narrows, e.g. "--drop, --dup and --replay".
std::string OptionsAimedBy(Aim aim);
// One line for each fault set: its option and value, and what it does.
std::vector<std::string> Describe(const FaultSettings& settings);

}  // namespace bootload::sim
