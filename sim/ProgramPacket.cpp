/*
 * Turns program packets into flash writes and reports how each went. Apply first compares the
 * packet with the last one, then walks its records, checking length and checksum before handing
 * each to ApplyRecord. That method either writes data or moves the base that later data records,
 * also in later packets, are added to. Any refusal sets Status to 0, and records applied before it
 * stay applied.
 */
#include "sim/ProgramPacket.h"

#include <fmt/format.h>

#include <algorithm>

#include "firmware/HexRecord.h"
#include "firmware/HexText.h"
#include "protocol/FlashImage.h"
#include "protocol/Wire.h"

namespace bootload::sim {

namespace {

std::string Hex(std::uint64_t v) { return fmt::format("0x{:08X}", v); }

}  // namespace

ProgramResult ProgramState::Apply(std::span<const std::uint8_t> payload, SimFlash& flash) {
    // A resend of the packet just handled (its answer was lost): applying it
    // again could start from the base its own records left behind.
    if (FHaveLast && std::ranges::equal(payload, FLastPacket)) {
        // Works on a copy, so FLastResult keeps its original notes and a further resend is
        // answered with the same status again.
        ProgramResult again = FLastResult;
        again.Repeated = true;
        again.Notes = {"repeated program packet, not applied again"};
        return again;
    }

    ProgramResult result;
    if (const auto packet = ProgramPacket::Decode(payload)) {
        result.Flag = packet->Flag;
        if (result.Flag == ProgramPacket::FirstFlag) {
            FLinearBase = 0;
            FSegmentBase = 0;
        }
        // Offsets in the notes count from the payload's first byte.
        const std::span<const std::uint8_t> records = packet->Records;
        std::size_t at = 0;
        while (at < records.size()) {
            const std::size_t left = records.size() - at;
            const std::size_t offset = ProgramPacket::HeaderBytes + at;
            // The first test guarantees that a count byte is there to read before the second uses
            // it. In the Intel HEX layout a count of 16 needs 21 bytes: four of header, the data
            // and a checksum.
            if (left < HexRecordOverhead || left < HexRecordBytes(records[at])) {
                result.Status = 0;
                result.Notes.emplace_back("truncated record at byte " + std::to_string(offset) +
                                          ", rest of packet ignored");
                break;
            }
            const std::span<const std::uint8_t> record = records.subspan(at, HexRecordBytes(records[at]));
            if (HexLineChecksum(record.data(), record.size() - 1) != record.back()) {
                result.Status = 0;
                result.Notes.emplace_back("bad record checksum at byte " + std::to_string(offset) +
                                          ", rest of packet ignored");
                break;
            }
            ++result.Records;
            ApplyRecord(record.data(), flash, result);
            at += record.size();
        }
    } else {
        result.Status = 0;
        result.Notes.emplace_back("program packet without flag byte");
    }
    // Refused packets are remembered too, so resending one repeats the refusal instead of applying
    // its good records again.
    FHaveLast = true;
    FLastPacket.assign(payload.begin(), payload.end());
    FLastResult = result;
    return result;
}

void ProgramState::ApplyRecord(const std::uint8_t* r, SimFlash& flash, ProgramResult& result) {
    const std::uint8_t count = r[0];
    const std::uint64_t offset = static_cast<std::uint64_t>(r[1]) << 8 | r[2];
    const std::uint8_t type = r[3];
    const std::uint8_t* data = r + HexRecordHeaderBytes;
    switch (type) {
        case RecData: {
            // At most one base is nonzero, because setting either clears the other. After a type 4
            // record with data 12 34, offset 0x0010 gives 0x12340010 as the input to MapAddress.
            const std::uint64_t address = MapAddress(offset + FLinearBase + FSegmentBase);
            if (!flash.Write(address, data, count)) {
                result.Status = 0;
                result.Notes.emplace_back("data record at " + Hex(address) + " (" + std::to_string(count) +
                                          " bytes) outside the flash");
            }
            break;
        }
        case RecEndOfFile:
            // This only leaves a note: the loop in Apply goes on with any records that follow.
            result.Notes.emplace_back("end of file record");
            break;
        case RecSegment:
        case RecLinear: {
            // A wrong count leaves both bases as they were, so later data records still use the
            // previous one.
            if (count != 2) {
                result.Status = 0;
                result.Notes.emplace_back("address record of type " + std::to_string(type) + " with " +
                                          std::to_string(count) + " data bytes ignored");
                break;
            }
            const std::uint64_t value = static_cast<std::uint64_t>(data[0]) << 8 | data[1];
            if (type == RecSegment) {
                // A segment value counts in 16-byte steps: 0x1200 gives the base 0x12000.
                FSegmentBase = value * 16;
                FLinearBase = 0;
            } else {
                FLinearBase = value * 65536;
                FSegmentBase = 0;
            }
            break;
        }
        default:
            break;  // start addresses (3, 5) and anything else mean nothing to the flash
    }
}

}  // namespace bootload::sim
