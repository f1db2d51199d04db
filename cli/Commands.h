// The verbs of the command line. Each returns the program's exit status.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/Verbs.h"
#include "protocol/Timing.h"
#include "protocol/UMyUDP.h"

namespace bootload::cli {

enum ExitCode : int { ExitOk = 0, ExitFailed = 1, ExitUsage = 2, ExitBind = 3 };

struct DeviceOptions {
    std::vector<std::string> Ips;  // --ip, in their order
    std::string HostsFile;         // --hosts
    std::int32_t Port = 6234;
    ClientOptions Client;
    bool LocalPortGiven = false;
    int Parallel = 32;                    // the device verbs' controllers at once (a scan ignores it)
    int Rate = Timing.ScanRatePerSecond;  // scan: requests a second
    int Tries = Timing.ScanTries;         // scan: asks of an address that does not answer
    int Retries = 0;
    bool SkipCurrent = false;       // --skip-current
    std::string LogFile;            // --log; empty: none
    std::string FailedFile;         // --failed; empty: none
    bool AllowNoEndRecord = false;  // --allow-no-eof
    std::string CommandLine;        // as the log file's header shows it
    std::string HistoryFile;        // --history; empty: the default place (update/HistoryPath.h)
    bool NoHistory = false;         // --no-history
    // The operator's stop request (Ctrl+C); none: the run or scan cannot be stopped.
    const std::atomic<bool>* Stop = nullptr;
};

struct OutputOptions {
    bool Json = false;
};

// Says on standard error what is wrong ("bootload: MESSAGE"); the exit status
// of a usage error.
int Usage(const std::string& message);

// Reads FILE and prints its line count, whether it is fit to write, and the
// range and CRCs a verify would use.
int RunInfo(const std::string& file, const OutputOptions& out);

// A verb that talks to controllers, against every controller given. Before
// anything is sent: the options (usage, exit 2), then the file's checks (exit
// 2, said once), then the controllers' addresses resolved (exit 2); a local
// port that cannot be bound is exit 3, a run stopped by the operator 130.
int RunDevice(const Verb& verb, const std::string& file, const DeviceOptions& options, const OutputOptions& out);

}  // namespace bootload::cli
