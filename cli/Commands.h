// The verbs of the command line. Each returns the program's exit status.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/UMyUDP.h"

namespace bootload::cli {

enum TExit : int { ExitOk = 0, ExitFailed = 1, ExitUsage = 2, ExitBind = 3 };

struct TDeviceOptions {
    std::string Host;
    std::int32_t Port = 6234;
    TClientOptions Client;
};

// Reads FILE and prints its line count, whether it is fit to write, and the
// range and CRCs a verify would use.
int RunInfo(const std::string& file);

// version, erase, run, write, verify, update.
int RunDevice(const std::string& verb, const std::string& file, const TDeviceOptions& options);

}  // namespace bootload::cli
