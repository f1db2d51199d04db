/*
 * Judges a request from its own fields and returns the text of the first objection it meets, or an
 * empty string when there is none. The output files come last, so they are looked at only once the
 * options hold together.
 */
#include "update/RunChecks.h"

#include <algorithm>

#include "platform/OutputFile.h"

namespace bootload::update {

std::string OutputFilesRefusal(const std::vector<std::string>& files) {
    for (const std::string& file : files)
        if (const std::string problem = OutputFileProblem(file); !problem.empty()) {
            std::string text = file;
            return text.append(": ").append(problem);
        }
    return {};
}

std::string RunRefusal(const RunRequest& request) {
    const std::size_t count = request.Targets.size();
    // Port 0 passes for several controllers; 5000 asked for with three targets is refused.
    if (count > 1 && request.LocalPortAsked && request.Client.LocalPort != 0)
        return "--local-port " + std::to_string(request.Client.LocalPort) + " cannot serve " + std::to_string(count) +
               " controllers: each needs its own local port (leave --local-port out, or pass 0)";
    if (request.Parallel < 1 || request.Parallel > MaxParallel)
        return "--parallel: " + std::to_string(request.Parallel) + " is not a whole number from 1 to " +
               std::to_string(MaxParallel);
    if (request.Retries < 0 || request.Retries > MaxRetries)
        return "--retries: " + std::to_string(request.Retries) + " is not a whole number from 0 to " +
               std::to_string(MaxRetries);
    // Compares the steps by value, so a lone verify, or the six-step list with the check in it,
    // does not count as an update here.
    const bool update = std::ranges::equal(request.Steps, UpdateSteps);
    if (request.Retries > 0 && !update) return "--retries applies to update only";
    if (request.SkipCurrent && !update) return "--skip-current applies to update only";
    // Zero retries and unset flags never refuse, whatever the steps.
    if (request.AllowNoEndRecord && !NeedsFile(request.Steps))
        return "--allow-no-eof applies to the verbs that take FILE (write, verify, update)";
    return OutputFilesRefusal(request.OutputFiles);
}

}  // namespace bootload::update
