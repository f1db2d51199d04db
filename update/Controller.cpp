#include "update/Controller.h"

#include <chrono>
#include <memory>

#include "platform/Socket.h"
#include "update/ClientLink.h"
#include "update/Sequence.h"
#include "update/StepLog.h"

namespace bootload::update {

namespace {

// The request's steps on a client that is open to the controller.
void RunSteps(const RunRequest& request, ClientLink& link, const ControllerEvents& events, ControllerResult& result) {
    const std::span<const StepId> steps = StepsToRun(request);
    if (NeedsFile(steps)) {
        // The file was read once for the run; each controller's log shows its load.
        const StepResult& load = request.Check->Load.Step;
        events.StepEnd(load);
        if (!load.Ok) {
            result.FailedStep = StepId::Load;
            result.Reason = load.Reason;
            return;
        }
    }
    SequenceOptions options;
    options.Steps = steps;
    options.Retries = request.Retries;
    options.Stop = request.Client.Stop;
    const SequenceResult run = RunSequence(link, options, events);
    result.Ok = run.Ok;
    result.Attempts = run.Attempts;
    result.Interrupted = run.Interrupted;
    result.Version = run.Version;
    result.FailedStep = run.FailedStep;
    result.Reason = run.Reason;
    result.Current = run.Current;
    result.Changed = run.Changed;
}

// The controller's client on its local port, or on a free one when the
// request allows it and another program holds that port.
std::unique_ptr<TMyUDP> MakeClient(const RunRequest& request, const ClientOptions& client, Platform& platform,
                                   const ControllerEvents& events) {
    try {
        return std::make_unique<TMyUDP>(platform, client);
    } catch (const SocketError& e) {
        if (!request.FreePortWhenTaken || client.LocalPort == 0 || !e.AddressInUse()) throw;
    }
    ClientOptions free = client;
    free.LocalPort = 0;
    auto udp = std::make_unique<TMyUDP>(platform, free);
    events.Note(client.LocalAddress + ":" + std::to_string(client.LocalPort) +
                " is held by another program (another bootload or bootload-gui?); sending from a free port, " +
                std::to_string(udp->LocalPort()) + ", instead");
    return udp;
}

// The local socket could not be bound: nothing was sent.
void BindFailed(const std::exception& e, const ClientOptions& client, const ControllerEvents& events,
                ControllerResult& result) {
    result.BindFailed = true;
    result.FailedStep = StepId::Version;
    result.Reason = client.LocalAddress + ":" + std::to_string(client.LocalPort) + ": " + e.what();
    events.BindError(result.Reason);
}

// No socket could be made at all (the process has no descriptor left): the
// version step, the first that would send, fails with why; the others of
// the run go on.
void NoSocket(const SocketError& e, const ControllerEvents& events, ControllerResult& result) {
    StepResult step;
    step.Step = StepId::Version;
    step.Reason = std::string("no socket could be opened: ") + e.what() +
                  " (fewer controllers at once, or a higher limit of open files, leave room)";
    step.Line = StepKind(StepId::Version).Line(false, step.Output);
    events.StepEnd(step);
    result.FailedStep = StepId::Version;
    result.Reason = step.Reason;
    result.Attempts = 1;
}

}  // namespace

ControllerResult RunController(const RunRequest& request, const StepInput& input, const ClientOptions& client,
                               EventSink& sink, Platform& platform, const Target& target) {
    const auto t0 = std::chrono::steady_clock::now();
    ControllerResult result;
    result.Address = target.Given;
    const ControllerEvents events(sink, target.Given);
    events.Send(Event::Begin);

    std::unique_ptr<TMyUDP> udp;
    try {
        udp = MakeClient(request, client, platform, events);
    } catch (const SocketError& e) {
        if (e.OutOfDescriptors())
            NoSocket(e, events, result);
        else
            BindFailed(e, client, events, result);
    } catch (const std::exception& e) {
        BindFailed(e, client, events, result);
    }
    if (udp) {
        udp->HEXEditer = request.Hex;
        udp->SharedImage = request.Check != nullptr ? request.Check->Image : nullptr;
        udp->Open(target.Address.empty() ? target.Given : target.Address, request.Port);
        {
            ClientLink link(
                *udp, [&events](bool Re, const std::string& Act) { events.Line(steplog::WithResult(Re, Act)); }, {},
                input);
            events.Line(steplog::OpenIP(target.Given));
            RunSteps(request, link, events, result);
            result.PacketsResent = link.PacketsResent();
        }
        udp.reset();
    }
    result.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    Event end = events.Make(Event::End);
    end.Ok = result.Ok;
    events.Send(end);
    return result;
}

ControllerResult Refused(const std::string& host, const std::string& reason) {
    ControllerResult r;
    r.Address = host;
    r.Reason = reason;
    return r;
}

ControllerResult NotBegun(const std::string& host) {
    ControllerResult r = Refused(host, "interrupted before it began");
    r.Interrupted = true;
    return r;
}

}  // namespace bootload::update
