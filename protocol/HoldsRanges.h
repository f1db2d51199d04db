// The verify requests with which a check asks, changing nothing, whether a
// controller's program flash holds exactly what writing a file would leave
// there: after the erase every byte of the flash is 0xFF and the write lays
// the file's data lines into it.
//
// What CRC-16 answers can show. The CRC (initial value 0, no final xor) is
// linear: for ranges of equal length CRC(A) xor CRC(B) = CRC(A xor B), and
// the CRC of A followed by B follows from CRC(A), CRC(B) and the length of B.
// So a range asked whole and again as two halves gives nothing beyond the two
// halves: only disjoint parts count, 16 bits each. The file's range is cut
// into three parts at 4-byte boundaries drawn anew for every check (the first
// cut inside the first half, the second inside the second half), so that a
// content that differs at random passes all three once in 2^48. A difference
// crafted to keep the CRC of some fixed part passes only when no cut falls
// inside it: one that keeps the CRC over either half of the range is always
// cut. A difference that is a multiple of the CRC's polynomial within one
// 4-byte word shows in no verify request at all.
//
// The flash outside the range is asked about as erased, so that bytes of an
// older, longer firmware left beyond the file's range count as a difference.
// One more request asks about a part with a CRC that its content does not
// have (the part's, xor a random mask): a controller that holds the file
// answers it with the part's CRC; one that repeats the CRC asked, whatever
// its status, does not answer from its flash. Its status is not judged: a
// bootloader's status may say no more than that it read the range (as
// bootload-sim's does), and the CRCs are compared here anyway.
//
// A range of 4 or 8 bytes cannot be cut in three: one or two parts, so a
// content that differs at random passes once in 2^16 or 2^32. A controller
// that answers every request as a flash holding the file would cannot be told
// from one that holds it. Lines in the boot flash (0x9FC00000 and up) lie
// outside every verify: a file with such lines is never found current.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "firmware/UAPHexEdit.h"
#include "protocol/Wire.h"

namespace bootload {

struct HoldsRange {
    VerifyRequest Request;       // start, size and the CRC asked
    std::uint16_t Expected = 0;  // the CRC a flash that holds the file answers with
    std::string What;            // for messages: "part 1 of 3 of the file's range, 0x9D000000-0x9D0017FF"
    bool Erased = false;         // outside the file's range: must read as 0xFF
    // Asked with a CRC the flash cannot have: the answer must carry Expected,
    // not the CRC asked.
    bool Decoy = false;
};

// What a check may ask about one file, made once and then only read (the
// controllers of a run share it): the bytes of the file's range in the flash
// and the erased flash around it.
class HoldsPlan {
public:
    // No file: nothing to ask about.
    HoldsPlan();
    explicit HoldsPlan(const THEXEditer& hex);

    // Why no answer can show a controller to hold the file (no range to ask
    // about, lines in the boot flash); empty when a check can.
    const std::string& Unprovable() const noexcept { return unprovable_; }
    // The file's data lines in the boot flash, which no verify can confirm.
    std::int32_t UnverifiedLines() const noexcept { return unverified_; }

    // One check's requests, the cuts, the part asked with a wrong CRC and its
    // place drawn from random; no two requests one right after the other
    // expect the same CRC, unless the file leaves no other order. Empty when
    // Unprovable() says why.
    std::vector<HoldsRange> Draw(std::mt19937_64& random) const;

private:
    std::vector<HoldsRange> DrawOnce(std::mt19937_64& random) const;

    std::uint64_t start_ = 0;          // the file's range, mapped
    std::vector<std::uint8_t> bytes_;  // and what it holds after the write
    std::optional<HoldsRange> below_;  // the erased flash below the range, if any
    std::optional<HoldsRange> above_;  // and above it
    std::int32_t unverified_ = 0;
    std::string unprovable_;
};

// What is wrong with the answer to a decoy request (range.Decoy): the CRC
// asked repeated, or a CRC other than the file's; empty when it is what a
// controller holding the file gives.
std::string DecoyProblem(const HoldsRange& range, const VerifyAnswer& answer);

}  // namespace bootload
