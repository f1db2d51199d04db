// How long the client waits for the controller and how it paces itself. Every
// wait is counted from the send: the base wait plus the command's extra time.
#pragma once

#include <cstdint>

#include "protocol/Wire.h"

namespace bootload {

struct TimingTable {
    std::int32_t BaseWaitMs;      // every command's wait for its answer, before its extra time
    std::int32_t EraseExtraMs;    // an erase takes a while on the controller
    std::int32_t ProgramExtraMs;  // each attempt of a program packet
    std::int32_t VerifyExtraMs;   // the controller runs its CRC over the range
    int PacketAttempts;           // times a program packet is sent before the write gives up
    std::uint32_t PacketPauseMs;  // pause before each new program packet (paced writes)
    std::uint32_t LookPauseMs;    // pause between two looks for the answer (paced waits)
    // --fast: each program packet waits its own timeout, from the measured
    // round trip (protocol/RttEstimator.h), between these two bounds; the
    // longest is one attempt's whole wait (BaseWaitMs + ProgramExtraMs).
    std::uint32_t FastFloorMs;  // shortest timeout of a program packet
    std::uint32_t FastStartMs;  // a packet's timeout before any round trip is measured
    // --fast sends a version or verify request again when its answer is
    // late, first after these times until its round trip is measured (a
    // verify is answered only once the controller has run its CRC over the
    // range), each time twice as long, until the command's whole wait has
    // passed since the first sending.
    std::uint32_t FastVersionStartMs;
    std::uint32_t FastVerifyStartMs;
    // --fast's write (protocol/FastWrite.h) counts a sending's answer as
    // possibly still to come for the packet's wait and this margin (the time
    // between a datagram's arrival and its reading, on a busy machine), and
    // looks for answers at least this often while it waits for a lane.
    std::uint32_t FastLaneMarginMs;
    std::uint32_t FastLaneLookMs;
    // A scan sends its version requests at a steady rate, requests a second
    // (--rate; README, "scan"), in slices: every LookPauseMs the number due
    // by the clock. Each address waits CommandWaitMs(CmdReadVer) from its own
    // request.
    int ScanRatePerSecond;  // the default rate
    int ScanRateLowest;     // the bounds --rate accepts
    int ScanRateHighest;
    // A request the system refuses for the moment (its buffers or the
    // neighbour table are full) is sent again after ScanResendPauseMs, twice
    // as long each further time, up to ScanSendAttempts sendings in all;
    // nothing else is sent meanwhile.
    int ScanSendAttempts;
    std::uint32_t ScanResendPauseMs;
    // A scan asks an address that has not answered again, up to ScanTries
    // asks in all (--tries, between the bounds): the asks are spread evenly
    // over the address's wait (ScanAskEveryMs), and the last one is waited
    // for at least as long, however late a busy scan sends it.
    int ScanTries;
    int ScanTriesLowest;
    int ScanTriesHighest;
    // A client's request that the system refuses for the moment (as above) is
    // sent again after ClientResendPauseMs, twice as long each further time,
    // up to ClientSendAttempts sendings in all; then the send fails with the
    // system's error.
    int ClientSendAttempts;
    std::uint32_t ClientResendPauseMs;
    // The system timer's tick a run asks for while it is under way
    // (platform/TimerResolution.h): Windows ends a sleep or a timed wait on a
    // tick, 15.6 ms unless asked, which would stretch the pauses above.
    std::uint32_t TimerResolutionMs;

    // The extra time of a command: TimeDelay while it waits.
    constexpr std::int32_t ExtraWaitMs(CommandCode command) const noexcept {
        switch (command) {
            case CmdErase:
                return EraseExtraMs;
            case CmdProgram:
                return ProgramExtraMs;
            case CmdVerify:
                return VerifyExtraMs;
            default:
                return 0;
        }
    }
    // One attempt of a program packet: what the paced write waits each time,
    // and the longest timeout of --fast.
    constexpr std::uint32_t PacketWaitMs() const noexcept {
        return static_cast<std::uint32_t>(BaseWaitMs + ProgramExtraMs);
    }
    // A command's whole wait for its answer, counted from the send.
    constexpr std::uint32_t CommandWaitMs(CommandCode command) const noexcept {
        return static_cast<std::uint32_t>(BaseWaitMs + ExtraWaitMs(command));
    }
    // --fast: the first timeout of a version or verify request before its
    // round trip is measured.
    constexpr std::uint32_t FastQueryStartMs(CommandCode command) const noexcept {
        return command == CmdVerify ? FastVerifyStartMs : FastVersionStartMs;
    }
    // A program packet fails once its attempts have waited this long in all.
    constexpr std::uint32_t PacketGiveUpMs() const noexcept {
        return PacketWaitMs() * static_cast<std::uint32_t>(PacketAttempts);
    }
    // A scan: the time from one ask of an address to its next, and the least
    // wait after its last ask.
    constexpr std::uint32_t ScanAskEveryMs(int tries) const noexcept {
        return CommandWaitMs(CmdReadVer) / static_cast<std::uint32_t>(tries < 1 ? 1 : tries);
    }
};

inline constexpr TimingTable Timing{
    .BaseWaitMs = 2000,
    .EraseExtraMs = 3000,
    .ProgramExtraMs = 500,
    .VerifyExtraMs = 3000,
    .PacketAttempts = 3,
    .PacketPauseMs = 1,
    .LookPauseMs = 2,
    .FastFloorMs = 2,
    .FastStartMs = 500,
    .FastVersionStartMs = 500,
    .FastVerifyStartMs = 2500,
    .FastLaneMarginMs = 50,
    .FastLaneLookMs = 100,
    .ScanRatePerSecond = 1000,
    .ScanRateLowest = 1,
    .ScanRateHighest = 10000,
    .ScanSendAttempts = 5,
    .ScanResendPauseMs = 25,
    .ScanTries = 2,
    .ScanTriesLowest = 1,
    .ScanTriesHighest = 4,
    .ClientSendAttempts = 4,
    .ClientResendPauseMs = 10,
    .TimerResolutionMs = 1,
};

// The pause before the sending attempt (2: the first sending again) of a
// request the system refused for the moment: firstMs, doubled for each later one.
constexpr std::uint32_t RefusedPauseMs(std::uint32_t firstMs, int attempt) noexcept {
    const int doublings = attempt < 2 ? 0 : attempt - 2 > 20 ? 20 : attempt - 2;
    return firstMs << doublings;
}

}  // namespace bootload
