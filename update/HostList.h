// The controllers of a run: the addresses given one by one (the command
// line's --ip values) in their order, then the lines of a hosts file (one
// address a line; blank lines and "#" comments allowed).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace bootload::update {

struct THostList {
    std::vector<std::string> Hosts;  // as given
    std::vector<std::string> Where;  // for each host, where it was given: "--ip plc-4", "FILE: line 3: plc-4"
    std::string Error;               // a usage error naming the file and line; empty when none
};

// A dotted IPv4 address (four decimal numbers 0..255, a leading zero
// changing nothing, as the client reads them) or a host name (labels of
// letters, digits and hyphens); the canonical form used to find repeats:
// the address as four plain numbers, a name in lower case. Nothing when the
// text is neither.
std::optional<std::string> CanonicalHost(const std::string& text);

// A byte order mark at the start of the file is skipped. ips are taken as given (the address field of the window is not
// checked either); every line of the file must be an address, and no address may come twice. hostsFile empty: no file.
THostList GatherHosts(const std::vector<std::string>& ips, const std::string& hostsFile);

}  // namespace bootload::update
