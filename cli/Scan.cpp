#include "cli/Scan.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <set>

#include "cli/JsonEvents.h"
#include "cli/Terminal.h"
#include "platform/OutputFile.h"
#include "protocol/Scanner.h"
#include "update/ScanRun.h"
#include "update/Targets.h"

namespace bootload::cli {

namespace {

using json = nlohmann::ordered_json;

// The round trip in milliseconds to a tenth.
double Ms(const TScanAnswer& a) { return std::round(a.Ms * 10) / 10; }

json Found(const TScanAnswer& a) {
    return {{"controller", IPv4Text(a.Address)}, {"version", a.Version}, {"ms", Ms(a)}};
}

std::string Table(const std::vector<TScanAnswer>& answers, std::size_t scanned) {
    std::string out;
    if (!answers.empty()) out = fmt::format("{:<15}  {:<7}  {:>7}\n", "address", "version", "ms");
    for (const auto& a : answers) out += fmt::format("{:<15}  {:<7}  {:>7.1f}\n", IPv4Text(a.Address), a.Version, a.Ms);
    out += fmt::format("{} of {} addresses answered\n", answers.size(), scanned);
    return out;
}

// The hosts-file form: one address a line, the version as a comment.
std::string HostsFile(const std::vector<TScanAnswer>& answers, std::size_t scanned) {
    std::string out = fmt::format("# bootload scan: {} of {} addresses answered\n", answers.size(), scanned);
    for (const auto& a : answers) out += fmt::format("{}  # bootloader {}\n", IPv4Text(a.Address), a.Version);
    return out;
}

// What a scan tells the operator while it runs: "scanned 120 of 254
// addresses, 3 answered" on standard error while a terminal watches, redrawn
// in place at most ten times a second; each controller found as a JSON line;
// each kind of send error once, with the first address it hit.
class TScanOutput : public update::ScanSink {
public:
    TScanOutput(bool shown, bool json) : FShown(shown), FJson(json) {}

    void OnProgress(const TScanProgress& p) override {
        if (!FShown) return;
        const auto now = std::chrono::steady_clock::now();
        if (p.Done < p.Total && now - FLastDraw < std::chrono::milliseconds(100)) return;
        FLastDraw = now;
        std::fprintf(stderr, "\rscanned %zu of %zu addresses, %zu answered\033[K", p.Done, p.Total, p.Found);
        std::fflush(stderr);
    }
    void OnFound(const TScanAnswer& a) override {
        if (!FJson) return;
        PutJsonLine(stdout, {{"event", "found"},
                             {"controller", IPv4Text(a.Address)},
                             {"time", IsoTime(TClock::now())},
                             {"version", a.Version},
                             {"ms", Ms(a)}});
    }
    void OnSendError(IPv4 address, const std::string& error) override {
        ++FFailedSends;
        if (!FSendErrors.insert(error).second) return;
        Hide();
        std::fprintf(stderr, "bootload: %s: %s\n", IPv4Text(address).c_str(), error.c_str());
    }
    void Hide() {
        if (!FShown) return;
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
    }
    void SaySendFailures() const {
        if (FFailedSends > FSendErrors.size())
            std::fprintf(stderr, "bootload: sending failed to %zu addresses in all\n", FFailedSends);
    }

private:
    bool FShown;
    bool FJson;
    std::chrono::steady_clock::time_point FLastDraw{};
    std::set<std::string> FSendErrors;
    std::size_t FFailedSends = 0;
};

}  // namespace

int RunScan(const TScanArguments& request, const TDeviceOptions& options, const TOutputOptions& out) {
    if (options.Retries > 0) return Usage("--retries applies to update only");
    if (options.SkipCurrent) return Usage("--skip-current applies to update only");
    if (!options.LogFile.empty()) return Usage("--log does not apply to scan");
    const update::TargetList hosts = update::GatherTargets(options.Ips, options.HostsFile);
    if (!hosts.Error.empty()) return Usage(hosts.Error);
    std::vector<std::string> ranges = request.Ranges;
    for (const update::Target& t : hosts.Targets) ranges.push_back(t.Given);
    if (ranges.empty()) return Usage("scan needs the addresses to ask: RANGE... or --hosts FILE");
    const TAddressList list = ExpandAddressRanges(ranges);
    if (!list.Error.empty()) return Usage(list.Error);

    // A path that cannot be written fails before the scan, and is left as it
    // is: an earlier file stays until the scan's list replaces it whole.
    if (!request.HostsOut.empty())
        if (const std::string problem = OutputFileProblem(request.HostsOut); !problem.empty())
            return Usage(request.HostsOut + ": " + problem);

    update::ScanRequest scan;
    scan.Addresses = list.Addresses;
    scan.Options.LocalAddress = options.Client.LocalAddress;
    scan.Options.LocalPort = options.LocalPortGiven ? options.Client.LocalPort : 0;
    scan.Options.Port = static_cast<std::uint16_t>(options.Port);
    scan.Options.Parallel = options.Parallel;
    scan.Options.Fast = options.Client.Fast;
    TScanOutput output(IsTerminal(stderr), out.Json);
    const update::ScanResult result = update::Scan(scan, output);
    if (!result.BindError.empty()) {
        std::fprintf(stderr, "bootload: %s:%u: %s\n", scan.Options.LocalAddress.c_str(),
                     static_cast<unsigned>(scan.Options.LocalPort), result.BindError.c_str());
        return ExitBind;
    }
    output.Hide();
    output.SaySendFailures();

    const std::vector<TScanAnswer>& answers = result.Answers;
    const std::size_t scanned = result.Scanned;
    if (out.Json) {
        json found = json::array();
        for (const auto& a : answers) found.push_back(Found(a));
        PutJsonLine(stdout, {{"event", "summary"}, {"scanned", scanned}, {"found", found}});
    } else {
        std::fputs(Table(answers, scanned).c_str(), stdout);
    }
    if (!request.HostsOut.empty()) {
        if (answers.empty()) {
            // An empty list would lose the hosts of an earlier scan for nothing.
            std::fprintf(stderr, "bootload: %s: no controller answered; the file is left as it was\n",
                         request.HostsOut.c_str());
        } else if (const std::string error = WriteOutputFile(request.HostsOut, HostsFile(answers, scanned));
                   !error.empty()) {
            std::fprintf(stderr, "bootload: %s: %s\n", request.HostsOut.c_str(), error.c_str());
            return ExitFailed;
        }
    }
    return answers.empty() ? ExitFailed : ExitOk;
}

}  // namespace bootload::cli
