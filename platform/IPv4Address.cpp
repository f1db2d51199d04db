/*
 * Converts addresses between text and number and checks the form of host names: ParseIPv4 cuts at
 * the dots, ParseOctet bounds each piece, ParseDecimal reads its digits, and a refusal at any step
 * comes back as nullopt.
 */
#include "platform/IPv4Address.h"

namespace bootload {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetterOrDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// Nothing here checks for overflow: up to 9 digits fit in 32 bits, so a small maxDigits keeps the
// value exact.
std::optional<std::uint32_t> ParseDecimal(std::string_view text, std::size_t maxDigits) {
    if (text.empty() || text.size() > maxDigits) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (!IsDigit(c)) return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return value;
}

std::optional<std::uint32_t> ParseOctet(std::string_view text) {
    const auto value = ParseDecimal(text, 3);
    if (!value || *value > 255) return std::nullopt;
    return value;
}

std::optional<IPv4> ParseIPv4(std::string_view text) {
    IPv4 address = 0;
    std::size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        // The last part takes all that is left: in 1.2.3.4.5 that is 4.5, which ParseOctet refuses
        // at the dot.
        const std::size_t end = part < 3 ? text.find('.', at) : text.size();
        if (end == std::string_view::npos) return std::nullopt;
        const auto octet = ParseOctet(text.substr(at, end - at));
        if (!octet) return std::nullopt;
        address = address << 8 | *octet;
        at = end + 1;
    }
    return address;
}

std::string IPv4Text(IPv4 address) {
    return std::to_string(address >> 24) + "." + std::to_string(address >> 16 & 0xFF) + "." +
           std::to_string(address >> 8 & 0xFF) + "." + std::to_string(address & 0xFF);
}

bool IsHostName(std::string_view text) {
    if (text.empty() || text.size() > 253) return false;
    // Length of the current label; 0 at the start and after a dot, which exposes empty labels and
    // leading hyphens.
    std::size_t label = 0;
    char prev = '.';
    for (char c : text) {
        if (c == '.') {
            if (label == 0 || prev == '-') return false;
            label = 0;
        } else if (IsLetterOrDigit(c) || c == '-') {
            if (label == 0 && c == '-') return false;
            if (++label > 63) return false;
        } else {
            return false;
        }
        prev = c;
    }
    // No dot follows the last label to trigger the checks above, so a trailing dot or hyphen is
    // refused here.
    return label > 0 && prev != '-';
}

}  // namespace bootload
