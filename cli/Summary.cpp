/*
 * Lays out a run's results as a text table, one row per controller, with a line of totals below.
 * SummaryTable goes through the results twice: first for the widths of the address and result
 * columns, then to write the rows and count the outcomes. SummaryPrinter ignores the single events
 * and writes the table once the run finishes.
 */
#include "cli/Summary.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

namespace bootload::cli {

namespace {

// A failure stands out in capitals.
const char* ResultWord(const ControllerResult& r) { return r.Ok || r.Interrupted ? update::ResultName(r) : "FAILED"; }

}  // namespace

std::string SummaryTable(const std::vector<ControllerResult>& results) {
    // The headings are the least widths: addresses of 9 and 12 characters make the column 12 wide,
    // shorter ones leave it at 7.
    std::size_t wAddress = 7;  // "address"
    std::size_t wResult = 6;   // "result"
    for (const auto& r : results) {
        wAddress = std::max(wAddress, r.Address.size());
        wResult = std::max(wResult, std::string_view(ResultWord(r)).size());
    }
    std::string out = fmt::format("{:<{}}  {:<7}  {:<{}}  {:>7}  {:>8}  {:>6}  {:<7}  {}\n", "address", wAddress,
                                  "version", "result", wResult, "seconds", "attempts", "resent", "step", "reason");
    int failed = 0;
    int interrupted = 0;
    int current = 0;
    for (const auto& r : results) {
        // An interrupted result counts only as interrupted, even when Ok is set, so no result is
        // counted twice.
        failed += r.Ok || r.Interrupted ? 0 : 1;
        current += r.Ok && r.Current ? 1 : 0;
        interrupted += r.Interrupted ? 1 : 0;
        // A socket error's text has a line break inside: one line per controller.
        std::string reason;
        // CR is dropped and LF becomes a blank: "a\r\nb" gives "a b".
        for (char c : r.Ok ? std::string("-") : r.Reason)
            if (c != '\r') reason.push_back(c == '\n' ? ' ' : c);
        out += fmt::format("{:<{}}  {:<7}  {:<{}}  {:>7.1f}  {:>8}  {:>6}  {:<7}  {}\n", r.Address, wAddress,
                           r.Version.empty() ? "-" : r.Version, ResultWord(r), wResult, r.Seconds, r.Attempts,
                           r.PacketsResent, r.Ok || !r.FailedStep ? "-" : StepName(*r.FailedStep), reason);
    }
    // Of 5 results with 1 failed and 1 interrupted, 3 succeeded. The two counts never overlap, so
    // this cannot drop below zero.
    const std::size_t succeeded = results.size() - static_cast<std::size_t>(failed + interrupted);
    out += fmt::format("{} of {} controllers succeeded", succeeded, results.size());
    if (current > 0) out += fmt::format(" ({} already current)", current);
    out += fmt::format(", {} failed", failed);
    out += interrupted > 0 ? fmt::format(", {} interrupted\n", interrupted) : "\n";
    return out;
}

void SummaryPrinter::OnFinish(const std::vector<ControllerResult>& results) {
    std::fputs(SummaryTable(results).c_str(), FOut);
    std::fflush(FOut);
}

}  // namespace bootload::cli
