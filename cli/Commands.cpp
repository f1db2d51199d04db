#include "cli/Commands.h"

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <vector>

#include "cli/Interrupt.h"
#include "cli/JsonEvents.h"
#include "cli/LiveView.h"
#include "cli/LogLine.h"
#include "cli/Progress.h"
#include "cli/RunLog.h"
#include "cli/Say.h"
#include "cli/Summary.h"
#include "cli/Terminal.h"
#include "platform/OutputFile.h"
#include "protocol/FlashImage.h"
#include "update/FileCheck.h"
#include "update/HistoryPath.h"
#include "update/Load.h"
#include "update/Run.h"
#include "update/RunChecks.h"
#include "update/Targets.h"

namespace bootload::cli {

int Usage(const std::string& message) {
    Say(message);
    return ExitUsage;
}

namespace {

void PrintInfoJson(const std::string& file, const update::LoadResult& load, const THEXEditer& hex,
                   const VirtualFlashImage& image) {
    const FlashRange& r = image.Range();
    using json = nlohmann::ordered_json;
    const update::StepResult& s = load.Step;
    json step = {{"event", "step"}, {"controller", nullptr}, {"time", IsoTime(Clock::now())}, {"step", "load"},
                 {"ok", s.Ok},      {"text", s.Line}};
    if (!s.Ok) step["reason"] = s.Reason;
    PutJsonLine(stdout, step);
    json figures = {{"file", file}, {"lines", s.Output.Lines}, {"hex_ok", hex.HexOK()}};
    if (s.Ok) {
        figures["start"] = r.HasRange ? json(r.Start) : json(nullptr);
        figures["size"] = r.HasRange ? json(r.Size) : json(nullptr);
        figures["crc"] = r.HasRange ? json(r.CRC) : json(nullptr);
        figures["crc2"] = image.Crc2();
        figures["unverified_lines"] = r.UnverifiedLines.size();
        if (r.FirstOutside) figures["outside"] = OutsideText(r);
    }
    PutJsonLine(stdout, {{"event", "summary"}, {"controllers", json::array()}, {"info", figures}});
}

}  // namespace

int RunInfo(const std::string& file, const OutputOptions& out) {
    THEXEditer hex;
    const update::FileCheck check = update::LoadAndCheck(hex, file, {.AllowNoEndRecord = false, .Digest = false});
    const update::LoadResult& load = check.Load;
    const bool read = load.Step.Ok;
    const VirtualFlashImage none;
    const VirtualFlashImage& image = check.Image ? *check.Image : none;
    const FlashRange& r = image.Range();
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
        std::printf("crc2: %u\nunverified_lines: %u\n", static_cast<unsigned>(image.Crc2()),
                    static_cast<unsigned>(r.UnverifiedLines.size()));
    }
    if (r.FirstOutside)
        Say(file + ": line " + std::to_string(r.FirstOutside->Index + 1) + ": " + OutsideText(r) +
            "; a verify will refuse it");
    if (hex.HexOK() && !check.EndRecord)
        Say(file + ": " + update::NoEndRecordText + "; write, verify and update refuse it without --allow-no-eof");
    return ExitOk;
}

namespace {

// When a local port that cannot be bound is the bootloader's own port,
// taken: how to go on; empty otherwise.
std::string BindAdvice(const std::string& error, const DeviceOptions& options) {
    if (options.Client.LocalPort != TAPUDP::DefaultPort || error.find("already in use") == std::string::npos) return {};
    return "another program holds port 6234 there (another bootload or bootload-gui?): pass --bind ADDR to bind "
           "another local address, or --local-port 0 to send from any free port";
}

// Writes the addresses of the controllers that did not succeed, one a line,
// as a hosts file reads them; empty when written, else why not.
std::string WriteFailed(const std::string& file, const std::vector<ControllerResult>& results) {
    std::string text;
    for (const ControllerResult& r : results)
        if (!r.Ok) text += r.Address + "\n";
    return WriteOutputFile(file, text);
}

// A local port that cannot be bound, or that gave way to a free one, on
// standard error (also beside --json); several controllers send from free
// ports, where the advice does not apply.
class PortNotes : public update::EventSink {
public:
    PortNotes(const DeviceOptions& options, bool many) : FOptions(options), FMany(many) {}
    void OnEvent(const Event& e) override {
        if (e.Kind != Event::Note && e.Kind != Event::BindError) return;
        Say((FMany ? e.Controller + ": " : std::string()) + e.Text);
        if (e.Kind != Event::BindError || FMany) return;
        if (const std::string advice = BindAdvice(e.Text, FOptions); !advice.empty()) Say(advice);
    }

private:
    const DeviceOptions& FOptions;
    bool FMany;
};

// A warning beside the controllers (the history could not be written), on
// standard error (also beside --json).
class Warnings : public update::EventSink {
public:
    void OnEvent(const Event&) override {}
    void OnWarning(const std::string& text) override { Say(text); }
};

// Where the run is recorded: --history, else the default place (the run
// warns when there is none), nowhere with --no-history.
update::HistoryRequest HistoryFor(const Verb& verb, const DeviceOptions& options) {
    update::HistoryRequest history;
    history.Verb = verb.Name;
    history.ToolVersion = BOOTLOAD_FILE_VERSION;
    if (options.NoHistory) return history;
    const update::HistoryPlace place = update::HistoryPlaceOf(options.HistoryFile);
    history.Path = place.Path;
    history.Problem = place.Problem;
    return history;
}

}  // namespace

int RunDevice(const Verb& verb, const std::string& file, const DeviceOptions& options, const OutputOptions& out) {
    // Usage first.
    const update::TargetList gathered = update::GatherTargets(options.Ips, options.HostsFile);
    if (!gathered.Error.empty()) return Usage(gathered.Error);
    const std::size_t count = gathered.Targets.size();
    if (count == 0 && options.Ips.empty() && !options.HostsFile.empty())
        return Usage(options.HostsFile + ": no controller address in the file");
    if (count == 0) return Usage(std::string(verb.Name) + " needs the controller's address: --ip HOST or --hosts FILE");
    const bool many = count > 1;

    // A name that does not resolve refuses the whole run in it, before
    // anything is sent; what the run cannot do as asked is refused now,
    // before the file is read.
    update::RunRequest request;
    request.Targets = gathered.Targets;
    request.WhenUnresolved = update::Unresolved::RefuseRun;
    request.Steps = verb.Steps;
    request.Port = options.Port;
    request.Client = options.Client;
    request.Client.Stop = options.Stop;
    request.LocalPortAsked = options.LocalPortGiven;
    // The bootloader's own port, taken by another program, gives way unless it was asked for.
    request.FreePortWhenTaken = !options.LocalPortGiven;
    request.AllowNoEndRecord = options.AllowNoEndRecord;
    request.Retries = options.Retries;
    request.SkipCurrent = options.SkipCurrent;
    request.Parallel = options.Parallel;
    if (!options.FailedFile.empty()) request.OutputFiles.push_back(options.FailedFile);
    if (const std::string refusal = update::RunRefusal(request); !refusal.empty()) return Usage(refusal);

    std::unique_ptr<RunLog> log;
    if (!options.LogFile.empty()) {
        log = RunLog::Open(options.LogFile, many);
        if (!log) return Usage(options.LogFile + ": cannot be opened for appending");
    }

    // Then the file, read once and shared by every controller (read only), and
    // checked before anything is sent: a refusal is said once.
    THEXEditer hex;
    update::FileCheck check;
    if (verb.TakesFile()) {
        check = update::LoadAndCheck(hex, file,
                                     {.AllowNoEndRecord = options.AllowNoEndRecord, .Digest = !options.NoHistory});
        if (!check.Ok()) return Usage(check.Refusal);
    }
    if (log) log->SetHeader(RunHeaderText(options.CommandLine, file, verb.TakesFile() ? &check : nullptr));

    EventHub hub;
    LineSink lines(stdout, many, stderr);
    JsonEvents json(stdout);
    hub.Add(out.Json ? static_cast<update::EventSink*>(&json) : &lines);
    if (log) hub.Add(log.get());
    SummaryPrinter table(stdout);
    if (many && !out.Json) hub.Add(&table);
    PortNotes portNotes(options, many);
    hub.Add(&portNotes);
    Warnings warnings;
    hub.Add(&warnings);
    ProgressBar bar;
    LiveView live;
    if (IsTerminal(stderr)) hub.SetView(many ? static_cast<IStatusView*>(&live) : &bar);

    request.Hex = &hex;
    request.Check = &check;
    request.History = HistoryFor(verb, options);
    const update::RunResult run = update::Run(request, hub);
    if (!run.Refusal.empty()) return Usage(run.Refusal);
    bool unwritten = false;
    if (!options.FailedFile.empty())
        if (const std::string error = WriteFailed(options.FailedFile, run.Controllers); !error.empty()) {
            Say(options.FailedFile + ": " + error);
            unwritten = true;
        }

    bool bindFailed = false;
    bool interrupted = false;
    bool failed = false;
    for (const auto& r : run.Controllers) {
        bindFailed = bindFailed || r.BindFailed;
        interrupted = interrupted || r.Interrupted;
        failed = failed || !r.Ok;
    }
    if (interrupted) Say("interrupted");
    return interrupted ? ExitInterrupted : bindFailed ? ExitBind : failed || unwritten ? ExitFailed : ExitOk;
}

}  // namespace bootload::cli
