// The scan verb: asks every address of the ranges for its bootloader version
// and lists those that answered.
#pragma once

#include <string>
#include <vector>

#include "cli/Commands.h"

namespace bootload::cli {

struct ScanArguments {
    std::vector<std::string> Ranges;  // RANGE... as typed
    std::string HostsOut;             // --hosts-out FILE; empty: none
};

// Exit status: 0 when at least one address answered, 1 when none did, 2 for a
// bad range (named), a bad hosts file or an output file that cannot be
// written, 3 when the socket cannot be bound, 130 when the operator stopped
// it (options.Stop): what answered so far is listed, no hosts file written.
int RunScan(const ScanArguments& request, const DeviceOptions& options, const OutputOptions& out);

}  // namespace bootload::cli
