#include "cli/Scan.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <set>

#include "cli/JsonEvents.h"
#include "cli/Terminal.h"
#include "protocol/Scanner.h"
#include "update/HostList.h"

namespace bootload::cli {

namespace {

using json = nlohmann::ordered_json;
using TFile = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// "scanned 120 of 254 addresses, 3 answered" on standard error while a
// terminal watches, redrawn in place at most ten times a second.
class TScanStatus {
public:
    explicit TScanStatus(bool shown) : FShown(shown) {}
    void Draw(const TScanProgress& p) {
        if (!FShown) return;
        const auto now = std::chrono::steady_clock::now();
        if (p.Done < p.Total && now - FLastDraw < std::chrono::milliseconds(100)) return;
        FLastDraw = now;
        std::fprintf(stderr, "\rscanned %zu of %zu addresses, %zu answered\033[K", p.Done, p.Total, p.Found);
        std::fflush(stderr);
    }
    void Hide() {
        if (!FShown) return;
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
    }

private:
    bool FShown;
    std::chrono::steady_clock::time_point FLastDraw{};
};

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

bool WriteFile(const std::string& path, const std::string& text) {
    TFile file(std::fopen(path.c_str(), "wb"), &std::fclose);
    return file && std::fwrite(text.data(), 1, text.size(), file.get()) == text.size() &&
           std::fclose(file.release()) == 0;
}

// The hosts-file form: one address a line, the version as a comment.
std::string HostsFile(const std::vector<TScanAnswer>& answers, std::size_t scanned) {
    std::string out = fmt::format("# bootload scan: {} of {} addresses answered\n", answers.size(), scanned);
    for (const auto& a : answers) out += fmt::format("{}  # bootloader {}\n", IPv4Text(a.Address), a.Version);
    return out;
}

}  // namespace

int RunScan(const TScanRequest& request, const TDeviceOptions& options, const TOutputOptions& out) {
    if (options.Retries > 0) return Usage("--retries applies to update only");
    if (!options.LogFile.empty()) return Usage("--log does not apply to scan");
    const update::THostList hosts = update::GatherHosts(options.Ips, options.HostsFile);
    if (!hosts.Error.empty()) return Usage(hosts.Error);
    std::vector<std::string> ranges = request.Ranges;
    ranges.insert(ranges.end(), hosts.Hosts.begin(), hosts.Hosts.end());
    if (ranges.empty()) return Usage("scan needs the addresses to ask: RANGE... or --hosts FILE");
    const TAddressList list = ExpandAddressRanges(ranges);
    if (!list.Error.empty()) return Usage(list.Error);

    // A path that cannot be written fails before the scan; an earlier file
    // stays as it is until the scan's list replaces it.
    if (!request.HostsOut.empty() && !TFile(std::fopen(request.HostsOut.c_str(), "ab"), &std::fclose))
        return Usage(request.HostsOut + ": cannot be written");

    TScanOptions scan;
    scan.LocalAddress = options.Client.LocalAddress;
    scan.LocalPort = options.LocalPortGiven ? options.Client.LocalPort : 0;
    scan.Port = static_cast<std::uint16_t>(options.Port);
    scan.Parallel = options.Parallel;
    scan.Fast = options.Client.Fast;
    std::unique_ptr<TScanner> scanner;
    try {
        scanner = std::make_unique<TScanner>(scan);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bootload: %s:%u: %s\n", scan.LocalAddress.c_str(), static_cast<unsigned>(scan.LocalPort),
                     e.what());
        return ExitBind;
    }

    TScanStatus status(IsTerminal(stderr));
    scanner->OnProgress = [&](const TScanProgress& p) { status.Draw(p); };
    if (out.Json) {
        scanner->OnFound = [](const TScanAnswer& a) {
            PutJsonLine(stdout, {{"event", "found"},
                                 {"controller", IPv4Text(a.Address)},
                                 {"time", IsoTime(TClock::now())},
                                 {"version", a.Version},
                                 {"ms", Ms(a)}});
        };
    }
    // Each kind of send error once, with the first address it hit.
    std::set<std::string> sendErrors;
    std::size_t failedSends = 0;
    scanner->OnSendError = [&](TIPv4 address, const std::string& error) {
        ++failedSends;
        if (!sendErrors.insert(error).second) return;
        status.Hide();
        std::fprintf(stderr, "bootload: %s: %s\n", IPv4Text(address).c_str(), error.c_str());
    };

    const std::vector<TScanAnswer> answers = scanner->Scan(list.Addresses);
    status.Hide();
    if (failedSends > sendErrors.size())
        std::fprintf(stderr, "bootload: sending failed to %zu addresses in all\n", failedSends);

    const std::size_t scanned = list.Addresses.size();
    if (out.Json) {
        json found = json::array();
        for (const auto& a : answers) found.push_back(Found(a));
        PutJsonLine(stdout, {{"event", "summary"}, {"scanned", scanned}, {"found", found}});
    } else {
        std::fputs(Table(answers, scanned).c_str(), stdout);
    }
    if (!request.HostsOut.empty() && !WriteFile(request.HostsOut, HostsFile(answers, scanned)))
        return Usage(request.HostsOut + ": cannot be written");
    return answers.empty() ? ExitFailed : ExitOk;
}

}  // namespace bootload::cli
