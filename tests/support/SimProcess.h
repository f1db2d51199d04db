// bootload-sim as its own process for end-to-end tests, started from the
// build's bin directory.
#pragma once

#include <string>
#include <vector>

#include "sim/SimProcess.h"

namespace bootload::testing {

inline std::string BinPath(const std::string& program) { return std::string(BOOTLOAD_BIN_DIR) + "/" + program; }

class TSimProcess : public sim::TSimProcess {
public:
    // args: options after the program name, e.g. {"--bind", "127.0.0.20", "--port", "0"}.
    explicit TSimProcess(const std::vector<std::string>& args, int startTimeoutMs = 10000)
        : sim::TSimProcess(BinPath("bootload-sim"), args, startTimeoutMs) {}
};

}  // namespace bootload::testing
