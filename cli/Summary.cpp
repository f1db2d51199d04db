#include "cli/Summary.h"

#include <fmt/format.h>

#include <algorithm>

namespace bootload::cli {

std::string SummaryTable(const std::vector<TControllerResult>& results) {
    std::size_t wAddress = 7;  // "address"
    for (const auto& r : results) wAddress = std::max(wAddress, r.Address.size());
    std::string out = fmt::format("{:<{}}  {:<7}  {:<6}  {:>7}  {:>6}  {:<7}  {}\n", "address", wAddress, "version",
                                  "result", "seconds", "resent", "step", "reason");
    int failed = 0;
    for (const auto& r : results) {
        failed += r.Ok ? 0 : 1;
        // A socket error's text has a line break inside: one line per controller.
        std::string reason;
        for (char c : r.Ok ? std::string("-") : r.Reason)
            if (c != '\r') reason.push_back(c == '\n' ? ' ' : c);
        out += fmt::format("{:<{}}  {:<7}  {:<6}  {:>7.1f}  {:>6}  {:<7}  {}\n", r.Address, wAddress,
                           r.Version.empty() ? "-" : r.Version, r.Ok ? "ok" : "FAILED", r.Seconds, r.PacketsResent,
                           r.Ok || !r.FailedStep ? "-" : StepName(*r.FailedStep), reason);
    }
    out += fmt::format("{} of {} controllers succeeded, {} failed\n", results.size() - failed, results.size(), failed);
    return out;
}

void TSummaryTable::OnFinish(const std::vector<TControllerResult>& results) {
    std::fputs(SummaryTable(results).c_str(), FOut);
    std::fflush(FOut);
}

}  // namespace bootload::cli
