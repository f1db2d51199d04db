/*
 * Takes one controller through a verb's steps and gathers the outcome in one TControllerResult.
 * RunController emits Begin, opens the device, attaches the turn to it, runs the steps that the
 * verb asks for and emits End last, also when the device could not be opened. A device step passes
 * its answer through Result to Step, which emits StepEnd and records or clears the failure in the
 * shared result. The steps return whether they succeeded, so that Update can chain them and stop
 * at the first failure.
 */
#include "cli/Session.h"

#include <chrono>
#include <memory>

#include "cli/Device.h"
#include "protocol/StepLog.h"

namespace bootload::cli {

namespace {

// Keeps references to the plan, the host and the result, so all three must outlive it. It must
// itself outlive the device's use, since the callbacks set in Attach capture this.
class TControllerTurn {
public:
    TControllerTurn(const TRunPlan& plan, const std::string& host, TControllerResult& result)
        : FPlan(plan), FHost(host), FResult(result) {}

    // Must run before any device step: those go through FDevice, which is null until then.
    void Attach(TDevice& device) {
        FDevice = &device;
        device.OnMessage = [this](bool Re, const std::string& Act) { Line(steplog::WithResult(Re, Act)); };
        device.OnPress = [this](std::int32_t index) {
            TEvent e = Make(TEvent::Progress);
            e.Step = TStep::Write;
            e.Done = index;
            e.Total = FPlan.Hex ? FPlan.Hex->Count() : 0;
            FPlan.Emit(e);
        };
    }

    void Line(const std::string& text) {
        TEvent e = Make(TEvent::Line);
        e.Text = text;
        FPlan.Emit(e);
    }

    // The file was read before the turn; this only reports the shared outcome as this controller's
    // own step. FPlan.Load must not be null here.
    bool Load() {
        const TLoadResult& load = *FPlan.Load;
        return Step(TStep::Load, load.Read, load.Read ? steplog::LoadOK(load.Line) : steplog::LoadFail(FPlan.File),
                    load.Error);
    }

    bool Version() {
        std::string ver;
        const bool ok = FDevice->ReadVer(ver);
        // Set only on success, so a failed read in a later attempt keeps the version that an
        // earlier one found.
        if (ok) FResult.Version = ver;
        return Result(TStep::Version, ok, steplog::Version(ok ? ver : ""));
    }
    bool Erase() { return Result(TStep::Erase, FDevice->Erase(), steplog::Erase); }
    bool Write() { return Result(TStep::Write, FDevice->Program(), steplog::Write); }
    bool Verify() {
        std::uint16_t cr = 0;
        std::uint16_t crc2 = 0;
        const bool ok = FDevice->Verify(cr, crc2);
        return Result(TStep::Verify, ok, steplog::Verify(cr, crc2));
    }
    bool Run() { return Result(TStep::Run, FDevice->Run(), steplog::Run); }

    bool Update() {
        // Retries counts the attempts after the first. With Retries 2, attempts is 3: the first
        // failure emits Attempt 2 of 3 with the text "retry 1 of 2", and a third failure returns
        // false.
        const int attempts = FPlan.Retries + 1;
        for (int attempt = 1;; ++attempt) {
            // The && chain keeps a failed erase from being followed by a write, and an unverified
            // program from being started.
            if (Version() && Erase() && Write() && Verify() && Run()) return true;
            if (attempt >= attempts) return false;
            TEvent e = Make(TEvent::Retry);
            e.Attempt = attempt + 1;
            e.Attempts = attempts;
            e.Text = "retry " + std::to_string(attempt) + " of " + std::to_string(FPlan.Retries) + ": " +
                     StepName(*FResult.FailedStep) + " failed, starting again from the version step";
            FPlan.Emit(e);
        }
    }

    TEvent Make(TEvent::TKind kind) const {
        TEvent e;
        e.Kind = kind;
        e.Controller = FHost;
        return e;
    }

private:
    // A device step's line: its text and the result suffix; a failure's reason from the client.
    bool Result(TStep step, bool ok, const std::string& act) {
        return Step(step, ok, steplog::WithResult(ok, act), ok ? "" : FDevice->Reason());
    }

    // Logs a step's line and remembers how the controller fares.
    bool Step(TStep step, bool ok, const std::string& text, const std::string& reason) {
        TEvent e = Make(TEvent::StepEnd);
        e.Step = step;
        e.Ok = ok;
        e.Text = text;
        if (!ok) {
            e.Reason = reason;
            FResult.FailedStep = step;
            FResult.Reason = e.Reason;
        } else {
            // Clearing matters for retries: an update that fails at verify and then succeeds must
            // not end with the old step and reason in its result.
            FResult.FailedStep.reset();
            FResult.Reason.clear();
        }
        FPlan.Emit(e);
        return ok;
    }

    const TRunPlan& FPlan;
    const std::string& FHost;
    TControllerResult& FResult;
    TDevice* FDevice = nullptr;
};

}  // namespace

TControllerResult RunController(const TRunPlan& plan, const std::string& host,
                                const std::function<void(const std::string& error)>& onBindError) {
    const auto t0 = std::chrono::steady_clock::now();
    TControllerResult result;
    result.Address = host;
    TControllerTurn turn(plan, host, result);
    plan.Emit(turn.Make(TEvent::Begin));

    std::unique_ptr<TDevice> device;
    try {
        device = std::make_unique<TDevice>(plan.Client, host, plan.Port, *plan.Hex, plan.ExactPauses);
    } catch (const std::exception& e) {
        // No step has run yet; the failure is entered under Version so that the result still names
        // a step. device stays null, which skips everything up to the End event.
        result.BindFailed = true;
        result.FailedStep = TStep::Version;
        result.Reason = plan.Client.LocalAddress + ":" + std::to_string(plan.Client.LocalPort) + ": " + e.what();
        onBindError(result.Reason);
    }
    if (device) {
        turn.Attach(*device);
        turn.Line(steplog::OpenIP(host));
        const bool needsFile = plan.Verb == "write" || plan.Verb == "verify" || plan.Verb == "update";
        // A failed load ends the turn before anything is asked of the device; its step and reason
        // are already in the result.
        if (!needsFile || turn.Load()) {
            if (plan.Verb == "version")
                result.Ok = turn.Version();
            else if (plan.Verb == "erase")
                result.Ok = turn.Erase();
            else if (plan.Verb == "run")
                result.Ok = turn.Run();
            else if (plan.Verb == "write")
                result.Ok = turn.Write();
            else if (plan.Verb == "verify")
                result.Ok = turn.Verify();
            else if (plan.Verb == "update")
                result.Ok = turn.Update();
        }
        // Read before the device is destroyed. Its teardown then counts in Seconds and is over
        // before End is emitted.
        result.PacketsResent = device->PacketsResent();
        device.reset();
    }
    result.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    TEvent end = turn.Make(TEvent::End);
    end.Ok = result.Ok;
    plan.Emit(end);
    return result;
}

}  // namespace bootload::cli
