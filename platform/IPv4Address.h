// IPv4 addresses and host names as text: what a socket's peer is named by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bootload {

// An IPv4 address as a number in host order (192.168.0.1 is 0xC0A80001), so
// that addresses sort and count as numbers.
using IPv4 = std::uint32_t;

// A decimal number of 1 to maxDigits digits.
std::optional<std::uint32_t> ParseDecimal(std::string_view text, std::size_t maxDigits);
// A decimal number 0..255 of one to three digits.
std::optional<std::uint32_t> ParseOctet(std::string_view text);

// Four decimal numbers 0..255 of one to three digits, separated by dots.
std::optional<IPv4> ParseIPv4(std::string_view text);
std::string IPv4Text(IPv4 address);

// Labels of letters, digits and hyphens (1 to 63 characters, no hyphen at
// either end) separated by dots; 253 characters at most.
bool IsHostName(std::string_view text);

}  // namespace bootload
