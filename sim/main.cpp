// bootload-sim: a simulated controller bootloader for tests and benchmarks.
// It answers read version, erase, program, verify and run on UDP, keeps a
// 10 MiB flash, and can drop, repeat, delay, corrupt or replay its answers.
// With --controllers N it stands in for N controllers on consecutive
// addresses, each with its own flash, in one thread.
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Socket.h"
#include "sim/FaultTable.h"
#include "sim/SimBanner.h"
#include "sim/SimController.h"
#include "sim/SimLoop.h"
#include "sim/SimOptions.h"
#include "sim/StopSignals.h"

int main(int argc, char** argv) {
    using namespace bootload;
    using namespace bootload::sim;

    const ParsedOptions parsed = ParseSimOptions(argc, argv);
    if (!parsed.Options) return parsed.ExitCode;
    const SimOptions& options = *parsed.Options;

    // Before anything else, so a stop request that comes early still ends cleanly.
    InstallStopSignals();
    try {
        const SimLog log(options.Log);
        std::vector<std::unique_ptr<SimNode>> nodes;
        std::uint16_t port = options.Port;
        for (int k = 0; k < options.Controllers; ++k) {
            const SimOptions own = ForController(options, k);
            try {
                nodes.push_back(std::make_unique<SimNode>(own, port, options.Controllers > 1 ? own.Bind + " " : ""));
            } catch (const std::exception& e) {
                throw std::runtime_error(own.Bind + ":" + std::to_string(port) + ": " + e.what());
            }
            // With port 0 the first controller picks one; the others share it.
            port = nodes.back()->Socket().LocalPort();
        }
        for (const auto& node : nodes)
            std::printf("%s%s:%u\n", ListeningPrefix, FormatIPv4(ResolveIPv4(node->Options().Bind)).c_str(),
                        static_cast<unsigned>(port));
        std::fflush(stdout);

        // The faults set, as the table describes them, and the seed they draw from.
        for (const std::string& line : Describe(options.Faults)) log.Line("fault " + line);
        log.Line("--seed " + std::to_string(options.Seed) +
                 ": each controller's every fault and jitter draws from a stream of its own");
        SimLoop loop(nodes, options.MaxRuntimeSeconds, log);
        const std::string why = loop.Run();
        log.Line("stopping: " + why);
        for (const auto& node : nodes) {
            const std::string& dump = node->Options().FlashDump;
            if (!dump.empty()) {
                node->Controller().Flash().DumpTo(dump);
                log.Line("flash written to " + dump);
            }
            const std::string& boot = node->Options().BootDump;
            if (!boot.empty()) {
                node->Controller().Flash().DumpBootTo(boot);
                log.Line("boot flash written to " + boot);
            }
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bootload-sim: %s\n", e.what());
        return 1;
    }
}
