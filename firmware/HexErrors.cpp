/*
 * Turns a failed read into a line number and a sentence, one overload for refusals and one for the
 * exception.
 */
#include "firmware/HexErrors.h"

#include "firmware/UAPHexEdit.h"

namespace bootload {

// The base class is initialised first, so the message is built from text before the move empties
// it.
ConvertError::ConvertError(std::string text, std::int32_t linesBefore)
    : std::runtime_error("''" + text + "'' is not a valid integer value"),
      FText(std::move(text)),
      FLinesBefore(linesBefore) {}

HexFailureText DescribeFailure(HexReadFailure failure, std::int32_t line) {
    switch (failure) {
        case HexReadFailure::None:
            break;
        case HexReadFailure::Missing:
            return {0, "no such file"};
        case HexReadFailure::BadExtension:
            return {0, "not a HEX file (the name must end in .HEX, any letter case)"};
        case HexReadFailure::BadLine:
            return {line, "not a valid HEX record (\":\", byte count, length or checksum wrong)"};
        case HexReadFailure::TooLong:
            return {line,
                    "longer than " + std::to_string(THEXEditer::MaxLineLength) + " characters, not a valid HEX record"};
    }
    return {};
}

HexFailureText DescribeFailure(const ConvertError& error) {
    return {error.LinesBefore() + 1, std::string(error.what()) + "."};
}

}  // namespace bootload
