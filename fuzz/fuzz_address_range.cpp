// Fuzzes the scan's range parser (ParseAddressRange) and the list made of
// several ranges (ExpandAddressRanges) with arbitrary text.
//
// Checks, besides the sanitizers: a text gives exactly one of a span, a host
// name or an error naming it; a span never runs backwards and has the shape
// of its form (one address, an aligned block of 1 to 65536, or a run within
// the last number), and an address's text reads back as the same address;
// a host name is never made of digits, dots and hyphens alone. The list of the
// input's lines (split at line feeds; names looked up by a stand-in) is
// ascending without repeats, at most 65536 long, and each address lies in one
// of the lines' spans.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "protocol/AddressRange.h"

using namespace bootload;

using bootload::fuzz::Check;

namespace {

bool NumericOnly(std::string_view text) {
    for (char c : text)
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-')) return false;
    return true;
}

// A stand-in for the resolver: a name's address from its length, and names
// beginning with "x" are not found.
std::optional<IPv4> Resolve(const std::string& name, std::string& error) {
    if (!name.empty() && name[0] == 'x') {
        error = "not found";
        return std::nullopt;
    }
    return static_cast<IPv4>(0x7F000000u + name.size());
}

AddressSpan CheckOne(std::string_view text) {
    const ParsedRange r = ParseAddressRange(text);
    const int given = (r.Span ? 1 : 0) + (r.HostName.empty() ? 0 : 1) + (r.Error.empty() ? 0 : 1);
    Check(given == 1, "not exactly one of span, host name and error");
    if (!r.Error.empty()) {
        const std::string head = "range \"" + std::string(text) + "\": ";
        Check(r.Error.compare(0, head.size(), head) == 0 && r.Error.size() > head.size(),
              "error does not name the text");
        return {};
    }
    if (!r.HostName.empty()) {
        Check(r.HostName == text, "host name differs from the text");
        Check(IsHostName(text) && !NumericOnly(text), "host name of the wrong form");
        return {};
    }
    const AddressSpan s = *r.Span;
    Check(s.First <= s.Last, "span runs backwards");
    if (text.find('/') != std::string_view::npos) {
        const std::uint64_t n = s.Count();
        Check(n <= MaxScanAddresses && (n & (n - 1)) == 0 && s.First % n == 0, "block not aligned or too large");
    } else if (text.find('-') != std::string_view::npos) {
        Check(s.First >> 8 == s.Last >> 8, "run leaves the last number");
        Check(ParseIPv4(text.substr(0, text.find('-'))) == s.First, "run does not start at its address");
    } else {
        Check(s.First == s.Last, "one address spans several");
        Check(ParseIPv4(IPv4Text(s.First)) == s.First, "address text does not read back");
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    CheckOne(input);

    std::vector<std::string> lines;
    for (std::size_t at = 0; at <= input.size();) {
        const std::size_t end = std::min(input.find('\n', at), input.size());
        lines.emplace_back(input.substr(at, end - at));
        at = end + 1;
    }
    std::vector<AddressSpan> spans;
    for (const auto& line : lines) {
        const ParsedRange r = ParseAddressRange(line);
        if (r.Span) spans.push_back(CheckOne(line));
        if (!r.HostName.empty()) {
            std::string error;
            if (const auto a = Resolve(r.HostName, error)) spans.push_back({*a, *a});
        }
    }
    const AddressList list = ExpandAddressRanges(lines, Resolve);
    if (!list.Error.empty()) {
        Check(list.Addresses.empty(), "addresses despite an error");
        return 0;
    }
    Check(spans.size() == lines.size(), "a list without error from a line that is no range");
    Check(list.Addresses.size() <= MaxScanAddresses, "more addresses than a scan asks");
    // The list is the lines' spans, all their addresses in ascending order, each once.
    std::sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.First < b.First; });
    std::size_t k = 0;
    std::uint64_t next = 0;  // addresses below this are listed already
    for (const auto& s : spans) {
        for (std::uint64_t a = std::max<std::uint64_t>(s.First, next); a <= s.Last; ++a) {
            Check(k < list.Addresses.size() && list.Addresses[k] == a, "the list is not the union of the ranges");
            ++k;
        }
        next = std::max<std::uint64_t>(next, std::uint64_t{s.Last} + 1);
    }
    Check(k == list.Addresses.size(), "an address outside every range");
    return 0;
}
