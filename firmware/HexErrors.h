// The HEX reader's failures: the exceptions it raises and the plain refusals
// it reports, each with the words that say why.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/FileAccess.h"

namespace bootload {

// Raised when a character between ":" and the end of a line is not a
// hexadecimal digit. The message is the number conversion's own text, e.g.
//   ''$G1'' is not a valid integer value
// (the caller's error box adds the full stop). `Line` is the number of lines
// read before the offending one; `Text` the pair that failed, with its "$",
// in UTF-8: each byte of the file stands for the Latin-1 character of the
// same code, except a NUL byte, which would end the message early and shows
// as U+2400 (the symbol for null).
class ConvertError : public std::runtime_error {
public:
    ConvertError(std::string text, std::int32_t linesBefore);
    const std::string& Text() const noexcept { return FText; }
    std::int32_t LinesBefore() const noexcept { return FLinesBefore; }

private:
    std::string FText;
    std::int32_t FLinesBefore;
};

// Why the last ReadHEXfile returned false (for callers that want to say so).
enum class HexReadFailure {
    None,          // last read succeeded (or no read yet)
    Missing,       // no such file, or it is a folder
    BadExtension,  // extension is not .HEX in any letter case
    BadLine,       // a line was refused; Line holds its number
    TooLong,       // a ":" line longer than 511 characters (refused like BadLine)
};

// Where a read failed and why, in plain words.
struct HexFailureText {
    std::int32_t Line = 0;  // the line's number (from 1); 0 when the failure is the file's as a whole
    std::string Why;
};

// A refusal: line is what ReadHEXfile left in its Line (the refused line's number).
HexFailureText DescribeFailure(HexReadFailure failure, std::int32_t line);
// A character that is not a hexadecimal digit: the line after those read, and the conversion's text.
HexFailureText DescribeFailure(const ConvertError& error);

}  // namespace bootload
