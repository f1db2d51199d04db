// Starts bootload-sim as its own process for end-to-end tests and benchmarks,
// and stops it again. The simulator prints "listening on ADDR:PORT" once it is bound; the
// constructor waits for that line, so a test can talk to it right away.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sim/SimBanner.h"
#include "tools/process/ChildProcess.h"
#include "tools/process/TestHost.h"

namespace bootload::testing {

class SimProcess {
public:
    // args: options after the program name, e.g. {"--bind", "127.0.0.20", "--port", "0"};
    // errFile: where its standard error goes (its --log), else the caller's.
    explicit SimProcess(const std::vector<std::string>& args, int startTimeoutMs = 10000,
                        const std::string& errFile = {}) {
        std::vector<std::string> all{BinPath("bootload-sim")};
        all.insert(all.end(), args.begin(), args.end());
        for (std::size_t i = 1; i + 1 < all.size(); ++i)
            if (all[i] == "--bind") all[i + 1] = TestLoopback(all[i + 1]);
        ChildOutput output;
        output.PipeOut = true;
        output.ErrFile = errFile;
        FChild = std::make_unique<ChildProcess>(all, output);
        const std::string line = FChild->ReadLine(startTimeoutMs);
        const auto at = line.find(sim::ListeningPrefix);
        if (at == std::string::npos) {
            Stop();
            throw std::runtime_error("bootload-sim did not start: '" + line + "'");
        }
        const std::string where = line.substr(at + std::string_view(sim::ListeningPrefix).size());
        const auto colon = where.rfind(':');
        FAddress = where.substr(0, colon);
        FPort = static_cast<std::uint16_t>(std::stoi(where.substr(colon + 1)));
    }
    ~SimProcess() { Stop(); }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    const std::string& Address() const { return FAddress; }
    std::uint16_t Port() const { return FPort; }
    ChildProcess& Child() { return *FChild; }

    // Asks the simulator to stop (SIGTERM, or its stop event on Windows) and
    // waits; returns the exit status (or -1).
    int Stop() {
        if (!FChild->WaitForExit(0) && !FChild->RequestStop(StopRequest::Terminate)) FChild->Kill();
        return FChild->Wait();
    }

private:
    std::unique_ptr<ChildProcess> FChild;
    std::string FAddress;
    std::uint16_t FPort = 0;
};

}  // namespace bootload::testing
