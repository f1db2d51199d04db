// The addresses a scan asks: ranges as an operator types them, turned into a
// sorted list of IPv4 addresses.
//
//   192.168.0.17        one address (four numbers 0..255, up to three digits each)
//   controller-7.lab    a host name, looked up when the list is made
//   192.168.0.0/24      a block: the address's first N bits, N from 16 to 32
//                       (all 2^(32-N) addresses, the block's first and last
//                       included; bits beyond N in the address are ignored)
//   192.168.0.10-40     the last number a range, first to last, both included
//
// A text of digits, dots and hyphens only is read as an address or a range,
// never as a host name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/IPv4Address.h"

namespace bootload {

// First to Last, both included.
struct AddressSpan {
    IPv4 First = 0;
    IPv4 Last = 0;
    std::uint64_t Count() const { return std::uint64_t{Last} - First + 1; }
};

// One range as typed: a span of addresses, or a host name still to be looked
// up, or why the text is neither; the error names the text.
struct ParsedRange {
    std::optional<AddressSpan> Span;
    std::string HostName;
    std::string Error;
};

ParsedRange ParseAddressRange(std::string_view text);

// The most addresses one scan asks.
constexpr std::size_t MaxScanAddresses = 65536;

struct AddressList {
    std::vector<IPv4> Addresses;  // ascending, each once
    std::string Error;            // a bad range (named), or too many addresses; empty when none
};

// Looks up a host name: its address, or nothing with the reason in error.
using Resolver = std::function<std::optional<IPv4>(const std::string& name, std::string& error)>;

// The union of the ranges (an address given twice is asked once), refused
// when it holds more than MaxScanAddresses addresses.
AddressList ExpandAddressRanges(const std::vector<std::string>& ranges, const Resolver& resolve);

// The same with names looked up by the system's resolver.
AddressList ExpandAddressRanges(const std::vector<std::string>& ranges);

}  // namespace bootload
