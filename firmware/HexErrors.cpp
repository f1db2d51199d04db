#include "firmware/HexErrors.h"

#include "firmware/UAPHexEdit.h"

namespace bootload {

EConvertError::EConvertError(std::string text, std::int32_t linesBefore)
    : std::runtime_error("''" + text + "'' is not a valid integer value"),
      FText(std::move(text)),
      FLinesBefore(linesBefore) {}

THexFailureText DescribeFailure(THexReadFailure failure, std::int32_t line) {
    switch (failure) {
        case THexReadFailure::None:
            break;
        case THexReadFailure::Missing:
            return {0, "no such file"};
        case THexReadFailure::BadExtension:
            return {0, "not a HEX file (the name must end in .HEX, any letter case)"};
        case THexReadFailure::BadLine:
            return {line, "not a valid HEX record (\":\", byte count, length or checksum wrong)"};
        case THexReadFailure::TooLong:
            return {line,
                    "longer than " + std::to_string(THEXEditer::MaxLineLength) + " characters, not a valid HEX record"};
    }
    return {};
}

THexFailureText DescribeFailure(const EConvertError& error) {
    return {error.LinesBefore() + 1, std::string(error.what()) + "."};
}

}  // namespace bootload
