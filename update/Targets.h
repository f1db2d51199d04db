// The controllers of a run, each resolved to its IPv4 address before anything
// is sent: a name that does not resolve, or two entries that reach the same
// controller ("localhost" beside "127.0.0.1"), stop the run before it starts.
#pragma once

#include <string>
#include <vector>

namespace bootload::update {

struct TTarget {
    std::string Given;    // as the operator wrote it; log lines name the controller so
    std::string Where;    // where it was given, for messages: "--ip plc-4", "hosts.txt: line 3: plc-4"
    std::string Address;  // the dotted IPv4 address it resolved to (set by ResolveTargets)
};

struct TTargetList {
    std::vector<TTarget> Targets;
    std::string Error;  // the first entry that cannot be used, named by its Where; empty when none
};

// Resolves every target: dotted decimal numbers are read as decimal (as the
// client reads them), names are looked up.
TTargetList ResolveTargets(std::vector<TTarget> targets);

// The same check, each target on its own (the fleet window fails that row
// alone and updates the others): sets each Address and gives, target by
// target, why it cannot be used ("the name does not resolve (...)", "the
// same controller (A.B.C.D) as <earlier Where>"), or "" when it can.
std::vector<std::string> CheckTargets(std::vector<TTarget>& targets);

}  // namespace bootload::update
