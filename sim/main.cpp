// bootload-sim: a simulated controller bootloader for tests and benchmarks.
// It answers read version, erase, program, verify and run on UDP, keeps a
// 10 MiB flash, and can drop, repeat, delay, corrupt or replay its answers.
#include <cstdio>
#include <exception>

#include "protocol/Socket.h"
#include "sim/SimBanner.h"
#include "sim/SimController.h"
#include "sim/SimLoop.h"
#include "sim/SimOptions.h"
#include "sim/StopSignals.h"

int main(int argc, char** argv) {
    using namespace bootload;
    using namespace bootload::sim;

    const TParsedOptions parsed = ParseSimOptions(argc, argv);
    if (!parsed.Options) return parsed.ExitCode;
    const TSimOptions& options = *parsed.Options;

    // Before anything else, so a stop request that comes early still ends cleanly.
    InstallStopSignals();
    try {
        TSimController controller(options);
        TUdpSocket socket(options.Bind, options.Port);
        const TSimLog log(options.Log);

        std::printf("%s%s:%u\n", ListeningPrefix, FormatIPv4(ResolveIPv4(options.Bind)).c_str(),
                    static_cast<unsigned>(socket.LocalPort()));
        std::fflush(stdout);

        TSimLoop loop(options, socket, controller, log);
        const std::string why = loop.Run();
        log.Line("stopping: " + why);
        if (!options.FlashDump.empty()) {
            controller.Flash().DumpTo(options.FlashDump);
            log.Line("flash written to " + options.FlashDump);
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bootload-sim: %s\n", e.what());
        return 1;
    }
}
