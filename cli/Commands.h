// The verbs of the command line. Each returns the program's exit status.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/Verbs.h"
#include "protocol/UMyUDP.h"

namespace bootload::cli {

enum TExit : int { ExitOk = 0, ExitFailed = 1, ExitUsage = 2, ExitBind = 3 };

struct TDeviceOptions {
    std::vector<std::string> Ips;  // --ip, in their order
    std::string HostsFile;         // --hosts
    std::int32_t Port = 6234;
    TClientOptions Client;
    bool LocalPortGiven = false;
    int Parallel = 32;
    int Retries = 0;
    std::string LogFile;  // --log; empty: none
};

struct TOutputOptions {
    bool Json = false;
};

// Reads FILE and prints its line count, whether it is fit to write, and the
// range and CRCs a verify would use.
int RunInfo(const std::string& file, const TOutputOptions& out);

// A verb that talks to controllers, against every controller given.
int RunDevice(const TVerb& verb, const std::string& file, TDeviceOptions options, const TOutputOptions& out);

}  // namespace bootload::cli
