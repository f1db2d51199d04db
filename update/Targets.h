// The controllers of a run: gathered from the addresses given one by one (the
// command line's --ip values, the fleet window's rows) in their order and the
// lines of a hosts file (one address a line; blank lines and "#" comments
// allowed), then each resolved to its IPv4 address before anything is sent.
// A name that does not resolve, or two entries that reach the same controller
// ("localhost" beside "127.0.0.1"), are found here.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace bootload::update {

// The most controllers one run takes (as many as one scan asks), and the
// longest line of a hosts file (a host name is at most 253 characters).
inline constexpr std::size_t MaxTargets = 65536;
inline constexpr std::size_t MaxHostLineLength = 1024;

struct Target {
    std::string Given;    // as the operator wrote it; log lines name the controller so
    std::string Where;    // where it was given, for messages: "--ip plc-4", "hosts.txt: line 3: plc-4"
    std::string Address;  // the dotted IPv4 address it resolved to; empty until resolved
};

struct TargetList {
    std::vector<Target> Targets;
    std::string Error;  // the first entry that cannot be used, named by its Where; empty when none
};

// The controllers as given, in their order.
std::vector<std::string> Givens(const std::vector<Target>& targets);

// A dotted IPv4 address (four decimal numbers 0..255, a leading zero
// changing nothing, as the client reads them) or a host name (labels of
// letters, digits and hyphens); the canonical form used to find repeats:
// the address as four plain numbers, a name in lower case. Nothing when the
// text is neither.
std::optional<std::string> CanonicalHost(const std::string& text);

// ips are taken as given (the address field of the window is not checked
// either), each Where "--ip TEXT"; every line of the file must be an address
// (not a range: those belong to scan), at most MaxHostLineLength characters
// long, at most MaxTargets of them, and no address may come twice. A byte
// order mark at the start of the file is skipped. hostsFile empty: no file.
// Nothing is resolved yet.
TargetList GatherTargets(const std::vector<std::string>& ips, const std::string& hostsFile);

// The rows of a list as they stand (the fleet window's), each its own Where.
std::vector<Target> TargetsOf(const std::vector<std::string>& hosts);

// Resolves every target: dotted decimal numbers are read as decimal (as the
// client reads them), names are looked up. Error names the first that cannot
// be used (a name that does not resolve before a repeat); Targets is then empty.
TargetList ResolveTargets(std::vector<Target> targets);

// The same check, each target on its own (the fleet window fails that row
// alone and updates the others): sets each Address and gives, target by
// target, why it cannot be used ("the name does not resolve (...)", "the
// same controller (A.B.C.D) as <earlier Where>"), or "" when it can.
std::vector<std::string> CheckTargets(std::vector<Target>& targets);

}  // namespace bootload::update
