// Interpretation of program packets: a flag byte (0 for the first packet of a
// write, 1 for the others) followed by whole Intel HEX records back to back
// (count, address high, address low, type, data, checksum). The controller
// resolves the addresses itself; the base set by a type 2 or 4 record carries
// over from one packet to the next until a packet with flag 0 starts afresh.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sim/SimFlash.h"

namespace bootload::sim {

struct ProgramResult {
    std::uint8_t Status = 1;  // 1 ok, 0 something was refused
    std::uint8_t Flag = 0;
    int Records = 0;                 // whole records found in the packet
    bool Repeated = false;           // same bytes as the packet before: not applied again
    std::vector<std::string> Notes;  // what went wrong or is worth a log line
};

class ProgramState {
public:
    // payload: the request payload from its command code 3 on.
    ProgramResult Apply(std::span<const std::uint8_t> payload, SimFlash& flash);

    // Another command came in between: the next packet is never taken for a
    // resend of the last one (a write after an erase may well repeat it).
    void Forget() { FHaveLast = false; }

private:
    void ApplyRecord(const std::uint8_t* r, SimFlash& flash, ProgramResult& result);

    std::uint64_t FLinearBase = 0;
    std::uint64_t FSegmentBase = 0;
    bool FHaveLast = false;
    std::vector<std::uint8_t> FLastPacket;
    ProgramResult FLastResult;
};

}  // namespace bootload::sim
