/*
 * Texts are parsed one by one into a span, a host name or an error; names are then resolved to
 * one-address spans, and the spans are sorted, merged and counted before any address is listed.
 * The first text that fails ends the expansion with its error and no addresses, so later texts are
 * neither parsed nor looked up. Addresses are numbers in host byte order, which lets them be
 * masked, compared and counted directly.
 */
#include "protocol/AddressRange.h"

#include <algorithm>

#include "platform/IPv4Address.h"
#include "platform/Socket.h"

namespace bootload {

namespace {

std::string Quoted(std::string_view text) {
    std::string quoted(1, '"');
    quoted.append(text);
    quoted.push_back('"');
    return quoted;
}

ParsedRange Refused(std::string_view text, const std::string& why) {
    ParsedRange r;
    r.Error = "range " + Quoted(text) + ": " + why;
    return r;
}

ParsedRange Spanning(IPv4 first, IPv4 last) {
    ParsedRange r;
    r.Span = AddressSpan{first, last};
    return r;
}

// A.B.C.D/N: the block of the address's first N bits.
ParsedRange ParseBlock(std::string_view text, std::size_t slash) {
    const std::string_view base = text.substr(0, slash);
    const auto address = ParseIPv4(base);
    if (!address) return Refused(text, Quoted(base) + " before the / is not an IPv4 address");
    const auto bits = ParseDecimal(text.substr(slash + 1), 2);
    if (!bits || *bits < 16 || *bits > 32)
        return Refused(text, "the prefix length after the / must be a number from 16 to 32");
    const IPv4 hostBits = *bits == 32 ? 0 : 0xFFFFFFFFu >> *bits;
    return Spanning(*address & ~hostBits, *address | hostBits);
}

// A.B.C.D-E: D to E in the last number.
ParsedRange ParseLastNumberRange(std::string_view text, std::size_t dash) {
    const std::string_view from = text.substr(0, dash);
    const std::string_view to = text.substr(dash + 1);
    const auto first = ParseIPv4(from);
    if (!first) return Refused(text, Quoted(from) + " before the - is not an IPv4 address");
    const auto last = ParseOctet(to);
    if (!last) return Refused(text, Quoted(to) + " after the - is not a number from 0 to 255");
    const std::uint32_t low = *first & 0xFFu;
    // Equal ends pass as one address. First must not exceed Last, or the unsigned subtraction in
    // Count() would wrap.
    if (*last < low)
        return Refused(text,
                       "the range runs backwards, from " + std::to_string(low) + " down to " + std::to_string(*last));
    return Spanning(*first, (*first & ~0xFFu) | *last);
}

}  // namespace

ParsedRange ParseAddressRange(std::string_view text) {
    if (text.empty()) return Refused(text, "empty");
    if (const auto slash = text.find('/'); slash != std::string_view::npos) return ParseBlock(text, slash);
    const bool numeric =
        std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == '-'; });
    if (numeric) {
        if (const auto dash = text.find('-'); dash != std::string_view::npos) return ParseLastNumberRange(text, dash);
        const auto address = ParseIPv4(text);
        if (!address) return Refused(text, "not an IPv4 address (four numbers from 0 to 255)");
        return Spanning(*address, *address);
    }
    if (!IsHostName(text)) return Refused(text, "not an IPv4 address, a host name, A.B.C.D/N or A.B.C.D-E");
    ParsedRange r;
    r.HostName = std::string(text);
    return r;
}

AddressList ExpandAddressRanges(const std::vector<std::string>& ranges, const Resolver& resolve) {
    AddressList list;
    std::vector<AddressSpan> spans;
    for (const std::string& text : ranges) {
        ParsedRange range = ParseAddressRange(text);
        if (!range.HostName.empty()) {
            std::string why;
            const auto address = resolve(range.HostName, why);
            if (!address) {
                list.Error = "range " + Quoted(text) + ": " + why;
                return list;
            }
            range.Span = AddressSpan{*address, *address};
        }
        // A refused text has neither host name nor span, so it ends up here with its own error.
        if (!range.Span) {
            list.Error = range.Error;
            return list;
        }
        spans.push_back(*range.Span);
    }
    // The union: spans in order, each merged into the last when they overlap or touch.
    std::sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.First < b.First; });
    std::vector<AddressSpan> merged;
    std::uint64_t count = 0;
    for (const auto& s : spans) {
        // Widened to 64 bits because Last + 1 would wrap to 0 at 255.255.255.255. The + 1 joins
        // neighbours: .10-.20 and .21-.30 become one span.
        if (!merged.empty() && std::uint64_t{s.First} <= std::uint64_t{merged.back().Last} + 1) {
            // The last span's old size comes out here and its new size goes in below: .10-.20 then
            // .15-.30 counts 11 - 11 + 21 = 21.
            count -= merged.back().Count();
            // Sorting looks at First only, so a span lying inside the last one may end earlier and
            // must not shorten it.
            merged.back().Last = std::max(merged.back().Last, s.Last);
        } else {
            merged.push_back(s);
        }
        count += merged.back().Count();
    }
    // Tested before the list is reserved and filled, so oversized ranges cost no memory for
    // addresses.
    if (count > MaxScanAddresses) {
        list.Error = "the ranges hold " + std::to_string(count) + " addresses; a scan asks at most " +
                     std::to_string(MaxScanAddresses);
        return list;
    }
    list.Addresses.reserve(static_cast<std::size_t>(count));
    for (const auto& s : merged)
        for (std::uint64_t a = s.First; a <= s.Last; ++a) list.Addresses.push_back(static_cast<IPv4>(a));
    return list;
}

AddressList ExpandAddressRanges(const std::vector<std::string>& ranges) {
    return ExpandAddressRanges(ranges, [](const std::string& name, std::string& error) -> std::optional<IPv4> {
        try {
            // s_addr is in network byte order, hence ntohl.
            return ntohl(ResolveIPv4(name).s_addr);
        } catch (const SocketError&) {
            error = "the host name cannot be looked up";
            return std::nullopt;
        }
    });
}

}  // namespace bootload
