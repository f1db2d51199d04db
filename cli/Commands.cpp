#include "cli/Commands.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <vector>

#include "cli/Fleet.h"
#include "cli/HostList.h"
#include "cli/JsonEvents.h"
#include "cli/LiveView.h"
#include "cli/LogLine.h"
#include "cli/Progress.h"
#include "cli/Session.h"
#include "cli/Summary.h"
#include "cli/Terminal.h"
#include "protocol/FlashImage.h"
#include "update/Load.h"

namespace bootload::cli {

namespace {

int Usage(const std::string& message) {
    std::fprintf(stderr, "bootload: %s\n", message.c_str());
    return ExitUsage;
}

void PrintInfoJson(const std::string& file, const update::TLoadResult& load, const THEXEditer& hex,
                   const TVirtualFlash& image) {
    const TFlashRange& r = image.Range();
    using json = nlohmann::ordered_json;
    const update::TStepResult& s = load.Step;
    json step = {{"event", "step"}, {"controller", nullptr}, {"time", IsoTime(TClock::now())}, {"step", "load"},
                 {"ok", s.Ok},      {"text", s.Line}};
    if (!s.Ok) step["reason"] = s.Reason;
    PutJsonLine(stdout, step);
    json figures = {{"file", file}, {"lines", s.Output.Lines}, {"hex_ok", hex.HexOK()}};
    if (s.Ok) {
        figures["start"] = r.HasRange ? json(r.Start) : json(nullptr);
        figures["size"] = r.HasRange ? json(r.Size) : json(nullptr);
        figures["crc"] = r.HasRange ? json(r.CRC) : json(nullptr);
        figures["crc2"] = image.Crc2();
        if (r.FirstOutside) figures["outside"] = OutsideText(r);
    }
    PutJsonLine(stdout, {{"event", "summary"}, {"controllers", json::array()}, {"info", figures}});
}

}  // namespace

int RunInfo(const std::string& file, const TOutputOptions& out) {
    THEXEditer hex;
    const update::TLoadResult load = update::LoadFirmware(hex, file);
    const bool read = load.Step.Ok;
    const TVirtualFlash image = read ? TVirtualFlash(hex) : TVirtualFlash();
    const TFlashRange& r = image.Range();
    if (out.Json) {
        PrintInfoJson(file, load, hex, image);
        if (!read) return Usage(load.Step.Reason);
    } else {
        if (load.Started)
            std::printf("lines: %d\nhex_ok: %s\n", load.Step.Output.Lines, hex.HexOK() ? "true" : "false");
        if (!read) return Usage(load.Step.Reason);
        if (r.HasRange) {
            std::printf("start: 0x%08" PRIX64 "\nsize: %" PRIu64 "\ncrc: %u\n", r.Start, r.Size,
                        static_cast<unsigned>(r.CRC));
        } else {
            std::printf("range: none\n");
        }
        std::printf("crc2: %u\n", static_cast<unsigned>(image.Crc2()));
    }
    if (r.FirstOutside) {
        std::fprintf(stderr, "bootload: %s: line %d: %s; a verify will refuse it\n", file.c_str(),
                     r.FirstOutside->Index + 1, OutsideText(r).c_str());
    }
    return ExitOk;
}

int RunDevice(const TVerb& verb, const std::string& file, TDeviceOptions options, const TOutputOptions& out) {
    const THostList hosts = GatherHosts(options.Ips, options.HostsFile);
    if (!hosts.Error.empty()) return Usage(hosts.Error);
    if (hosts.Hosts.empty())
        return Usage(std::string(verb.Name) + " needs the controller's address: --ip HOST or --hosts FILE");
    const bool many = hosts.Hosts.size() > 1;
    if (many) {
        if (options.LocalPortGiven && options.Client.LocalPort != 0)
            return Usage("--local-port " + std::to_string(options.Client.LocalPort) + " cannot serve " +
                         std::to_string(hosts.Hosts.size()) +
                         " controllers: each needs its own local port (leave --local-port out, or pass 0)");
        options.Client.LocalPort = 0;
    }
    if (options.Retries > 0 && !verb.Retries) return Usage("--retries applies to update only");

    std::unique_ptr<std::FILE, int (*)(std::FILE*)> logFile(nullptr, &std::fclose);
    if (!options.LogFile.empty()) {
        logFile.reset(std::fopen(options.LogFile.c_str(), "ab"));
        if (!logFile) return Usage(options.LogFile + ": cannot be opened for appending");
    }

    // The file is read once and shared by every controller (read only).
    THEXEditer hex;
    update::TLoadResult load;
    if (verb.TakesFile()) load = update::LoadFirmware(hex, file);
    // So is its image, which every verify asks about.
    std::shared_ptr<const TVirtualFlash> image;
    if (load.Step.Ok && std::ranges::find(verb.Steps, TStep::Verify) != verb.Steps.end())
        image = std::make_shared<const TVirtualFlash>(hex);

    TEventHub hub;
    TLineSink lines(stdout, many, stderr);
    TJsonEvents json(stdout);
    hub.Add(out.Json ? static_cast<IEventSink*>(&json) : &lines);
    std::unique_ptr<TLineSink> logSink;
    if (logFile) {
        logSink = std::make_unique<TLineSink>(logFile.get(), many, nullptr, true);
        hub.Add(logSink.get());
    }
    TSummaryTable table(stdout);
    if (many && !out.Json) hub.Add(&table);
    TProgressBar bar;
    TLiveView live;
    if (IsTerminal(stderr)) hub.SetView(many ? static_cast<IStatusView*>(&live) : &bar);

    TRunPlan plan;
    plan.Verb = &verb;
    plan.Port = options.Port;
    plan.Client = options.Client;
    plan.Hex = &hex;
    plan.Image = image;
    plan.Load = &load;
    plan.Retries = options.Retries;
    plan.ExactPauses = hosts.Hosts.size() == 1 || options.Parallel == 1;
    plan.Emit = hub.Callback();
    const auto results = RunFleet(hosts.Hosts, options.Parallel, [&](const std::string& host) {
        return RunController(plan, host, [&](const std::string& error) {
            std::fprintf(stderr, "bootload: %s%s\n", many ? (host + ": ").c_str() : "", error.c_str());
        });
    });
    hub.Finish(results);

    bool bindFailed = false;
    bool loadFailed = false;
    bool failed = false;
    for (const auto& r : results) {
        bindFailed = bindFailed || r.BindFailed;
        loadFailed = loadFailed || (!r.BindFailed && r.FailedStep == TStep::Load);
        failed = failed || !r.Ok;
    }
    return bindFailed ? ExitBind : loadFailed ? ExitUsage : failed ? ExitFailed : ExitOk;
}

}  // namespace bootload::cli
