#include "update/Controller.h"

#include <chrono>
#include <memory>

#include "update/Sequence.h"
#include "update/StepLog.h"

namespace bootload::update {

namespace {

// Turns what the lifecycle reports about one controller into events.
class TControllerTurn : public ISequenceObserver {
public:
    TControllerTurn(const TRunPlan& plan, const std::string& host) : FPlan(plan), FHost(host) {}

    TEvent Make(TEvent::TKind kind) const {
        TEvent e;
        e.Kind = kind;
        e.Controller = FHost;
        return e;
    }

    void Line(const std::string& text) {
        TEvent e = Make(TEvent::Line);
        e.Text = text;
        FPlan.Emit(e);
    }

    void StepDone(const TStepResult& result) override {
        TEvent e = Make(TEvent::StepEnd);
        e.Step = result.Step;
        e.Ok = result.Ok;
        e.Text = result.Line;
        if (!result.Ok) e.Reason = result.Reason;
        if (result.Ok && result.Step == TStep::Version) e.Version = result.Output.Version;
        FPlan.Emit(e);
    }

    void Progress(const TProgress& p) override {
        TEvent e = Make(TEvent::Progress);
        e.Step = TStep::Write;
        e.Done = p.Done;
        e.Total = p.Total;
        FPlan.Emit(e);
    }

    void Interrupted(TStep, const std::string& text) override { Line(text); }

    void Retry(int attempt, int attempts, const std::string& text) override {
        TEvent e = Make(TEvent::Retry);
        e.Attempt = attempt;
        e.Attempts = attempts;
        e.Text = text;
        FPlan.Emit(e);
    }

private:
    const TRunPlan& FPlan;
    const std::string& FHost;
};

// The plan's steps on a client that is open to the controller.
void RunSteps(const TRunPlan& plan, TMyUDP& client, TControllerTurn& turn, TControllerResult& result) {
    if (NeedsFile(plan.Steps)) {
        const TStepResult& load = plan.Load->Step;
        turn.StepDone(load);
        if (!load.Ok) {
            result.FailedStep = TStep::Load;
            result.Reason = load.Reason;
            return;
        }
    }
    TSequenceOptions options;
    options.Steps = plan.Steps;
    options.Retries = plan.Retries;
    options.Stop = plan.Client.Stop;
    const TSequenceResult run = RunSequence(client, options, turn);
    result.Ok = run.Ok;
    result.Attempts = run.Attempts;
    result.Interrupted = run.Interrupted;
    result.Version = run.Version;
    result.FailedStep = run.FailedStep;
    result.Reason = run.Reason;
}

}  // namespace

TControllerResult RunController(const TRunPlan& plan, IPlatform& platform, const std::string& host,
                                const std::function<void(const std::string& error)>& onBindError,
                                const std::string& address) {
    const auto t0 = std::chrono::steady_clock::now();
    TControllerResult result;
    result.Address = host;
    TControllerTurn turn(plan, host);
    plan.Emit(turn.Make(TEvent::Begin));

    std::unique_ptr<TMyUDP> client;
    try {
        client = std::make_unique<TMyUDP>(platform, plan.Client);
    } catch (const std::exception& e) {
        result.BindFailed = true;
        result.FailedStep = TStep::Version;
        result.Reason = plan.Client.LocalAddress + ":" + std::to_string(plan.Client.LocalPort) + ": " + e.what();
        onBindError(result.Reason);
    }
    if (client) {
        client->HEXEditer = plan.Hex;
        client->SharedImage = plan.Image;
        client->Open(address.empty() ? host : address, plan.Port);
        client->OnMessage = [&turn](bool Re, const std::string& Act) { turn.Line(steplog::WithResult(Re, Act)); };
        turn.Line(steplog::OpenIP(host));
        RunSteps(plan, *client, turn, result);
        result.PacketsResent = static_cast<int>(client->PacketsResent());
        client.reset();
    }
    result.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    TEvent end = turn.Make(TEvent::End);
    end.Ok = result.Ok;
    plan.Emit(end);
    return result;
}

TControllerResult Refused(const std::string& host, const std::string& reason) {
    TControllerResult r;
    r.Address = host;
    r.Reason = reason;
    return r;
}

TControllerResult NotBegun(const std::string& host) {
    TControllerResult r = Refused(host, "interrupted before it began");
    r.Interrupted = true;
    return r;
}

}  // namespace bootload::update
