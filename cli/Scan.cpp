#include "cli/Scan.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <set>
#include <utility>

#include "cli/Interrupt.h"
#include "cli/JsonEvents.h"
#include "cli/Say.h"
#include "cli/Terminal.h"
#include "platform/OutputFile.h"
#include "protocol/Scanner.h"
#include "update/ScanRun.h"
#include "update/Targets.h"

namespace bootload::cli {

namespace {

using json = nlohmann::ordered_json;

// The round trip in milliseconds to a tenth.
double Ms(const ScanAnswer& a) { return std::round(a.Ms * 10) / 10; }

json Found(const ScanAnswer& a) { return {{"controller", IPv4Text(a.Address)}, {"version", a.Version}, {"ms", Ms(a)}}; }

// The answers, then the scan's count line (update::ScanResult::Summary).
std::string Table(const update::ScanResult& result) {
    std::string out;
    if (!result.Answers.empty()) out = fmt::format("{:<15}  {:<7}  {:>7}\n", "address", "version", "ms");
    for (const auto& a : result.Answers)
        out += fmt::format("{:<15}  {:<7}  {:>7.1f}\n", IPv4Text(a.Address), a.Version, a.Ms);
    return out.append(result.Summary).append("\n");
}

// The JSON summary; a scan that was interrupted says so, and how many
// addresses were asked.
json Summary(const update::ScanResult& result) {
    json found = json::array();
    for (const auto& a : result.Answers) found.push_back(Found(a));
    json summary{
        {"event", "summary"}, {"scanned", result.Scanned}, {"found", found}, {"not_asked", result.FailedSends}};
    if (result.Stopped) {
        summary["interrupted"] = true;
        summary["asked"] = result.Asked;
    }
    return summary;
}

// The hosts-file form: one address a line, the version as a comment.
std::string HostsFile(const std::vector<ScanAnswer>& answers, std::size_t scanned) {
    std::string out = "# bootload scan: " + update::AnsweredText(answers.size(), scanned) + "\n";
    for (const auto& a : answers) out += fmt::format("{}  # bootloader {}\n", IPv4Text(a.Address), a.Version);
    return out;
}

// What a scan tells the operator while it runs: "scanning 127.0.9.0/24: 180
// of 256 asked, 3 found" on standard error while a terminal watches, once
// the scan has run a second, redrawn in place at most ten times a second and
// cleared at the end; each controller found as a JSON line; each kind of send
// error once, with the first address it hit.
class ScanOutput : public update::ScanSink {
public:
    static constexpr std::chrono::seconds ShowAfter{1};
    static constexpr std::chrono::milliseconds RedrawEvery{100};

    ScanOutput(bool terminal, bool json, std::string label)
        : FTerminal(terminal), FJson(json), FLabel(std::move(label)) {}

    void OnProgress(const ScanProgress& p) override {
        if (!FTerminal) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - FStart < ShowAfter || now - FLastDraw < RedrawEvery) return;
        FLastDraw = now;
        DrawStatusLine(fmt::format("scanning {}: {} of {} asked, {} found", FLabel, p.Asked, p.Total, p.Found));
        FShown = true;
    }
    void OnFound(const ScanAnswer& a) override {
        if (!FJson) return;
        PutJsonLine(stdout, {{"event", "found"},
                             {"controller", IPv4Text(a.Address)},
                             {"time", IsoTime(Clock::now())},
                             {"version", a.Version},
                             {"ms", Ms(a)}});
    }
    void OnSendError(IPv4 address, const std::string& error) override {
        ++FFailedSends;
        if (!FSendErrors.insert(error).second) return;
        Hide();
        Say(IPv4Text(address) + ": " + error);
    }
    void Hide() {
        if (!FShown) return;
        ClearStatusLine();
        FShown = false;
        FLastDraw = {};  // the next progress draws it again at once
    }
    void SaySendFailures() const {
        if (FFailedSends > FSendErrors.size())
            Say("sending failed to " + std::to_string(FFailedSends) + " addresses in all");
    }

private:
    bool FTerminal;
    bool FJson;
    std::string FLabel;  // the ranges, as the progress line names them
    bool FShown = false;
    const std::chrono::steady_clock::time_point FStart = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point FLastDraw{};
    std::set<std::string> FSendErrors;
    std::size_t FFailedSends = 0;
};

// The ranges as the progress line names them: the one asked, or the first
// and how many more.
std::string Label(const std::vector<std::string>& ranges) {
    if (ranges.size() <= 1) return ranges.empty() ? std::string() : ranges.front();
    return fmt::format("{} and {} more", ranges.front(), ranges.size() - 1);
}

}  // namespace

int RunScan(const ScanArguments& request, const DeviceOptions& options, const OutputOptions& out) {
    if (options.Retries > 0) return Usage("--retries applies to update only");
    if (options.SkipCurrent) return Usage("--skip-current applies to update only");
    if (!options.LogFile.empty()) return Usage("--log does not apply to scan");
    const update::TargetList hosts = update::GatherTargets(options.Ips, options.HostsFile);
    if (!hosts.Error.empty()) return Usage(hosts.Error);
    update::ScanRequest scan;
    scan.Ranges = request.Ranges;
    for (const update::Target& t : hosts.Targets) scan.Ranges.push_back(t.Given);
    // A path that cannot be written refuses the scan, and is left as it is:
    // an earlier file stays until the scan's list replaces it whole.
    if (!request.HostsOut.empty()) scan.OutputFiles.push_back(request.HostsOut);
    scan.Options.LocalAddress = options.Client.LocalAddress;
    scan.Options.LocalPort = options.LocalPortGiven ? options.Client.LocalPort : 0;
    scan.Options.Port = static_cast<std::uint16_t>(options.Port);
    scan.Options.Rate = options.Rate;
    scan.Options.Tries = options.Tries;
    scan.Options.Fast = options.Client.Fast;
    scan.Options.Stop = options.Stop;
    ScanOutput output(IsTerminal(stderr), out.Json, Label(scan.Ranges));
    const update::ScanResult result = update::Scan(scan, output);
    if (!result.Refusal.empty()) return Usage(result.Refusal);
    if (!result.BindError.empty()) {
        Say(result.BindError);
        return ExitBind;
    }
    output.Hide();
    output.SaySendFailures();

    const std::vector<ScanAnswer>& answers = result.Answers;
    if (out.Json) {
        PutJsonLine(stdout, Summary(result));
    } else {
        std::fputs(Table(result).c_str(), stdout);
    }
    if (!request.HostsOut.empty()) {
        if (result.Stopped) {
            // A partial list would drop the controllers not asked yet.
            Say(request.HostsOut + ": the scan was interrupted; the file is left as it was");
        } else if (answers.empty()) {
            // An empty list would lose the hosts of an earlier scan for nothing.
            Say(request.HostsOut + ": no controller answered; the file is left as it was");
        } else if (const std::string error = WriteOutputFile(request.HostsOut, HostsFile(answers, result.Scanned));
                   !error.empty()) {
            Say(request.HostsOut + ": " + error);
            return ExitFailed;
        }
    }
    if (result.Stopped) return ExitInterrupted;
    return answers.empty() ? ExitFailed : ExitOk;
}

}  // namespace bootload::cli
