#include "update/Step.h"

#include <array>
#include <stdexcept>

#include "update/StepLog.h"

namespace bootload::update {

namespace {

std::string LoadLine(bool ok, const TStepOutput& out) {
    return ok ? steplog::LoadOK(out.Lines) : steplog::LoadFail(out.File);
}

const std::array<TStepKind, 6> Kinds{{
    {TStep::Load, "load", true, true, nullptr, LoadLine},
    {TStep::Version, "version", false, true,
     [](TMyUDP& client, TStepOutput& out) { return client.Cmd_ReadVer(out.Version); },
     [](bool ok, const TStepOutput& out) { return steplog::WithResult(ok, steplog::Version(out.Version)); }},
    {TStep::Erase, "erase", false, true, [](TMyUDP& client, TStepOutput&) { return client.Cmd_Erase(); },
     [](bool ok, const TStepOutput&) { return steplog::WithResult(ok, steplog::Erase); }},
    {TStep::Write, "write", true, false, [](TMyUDP& client, TStepOutput&) { return client.Cmd_Program(); },
     [](bool ok, const TStepOutput&) { return steplog::WithResult(ok, steplog::Write); }},
    {TStep::Verify, "verify", true, true,
     [](TMyUDP& client, TStepOutput& out) { return client.Cmd_Verfy(out.Crc, out.Crc2); },
     [](bool ok, const TStepOutput& out) { return steplog::WithResult(ok, steplog::Verify(out.Crc, out.Crc2)); }},
    {TStep::Run, "run", false, false, [](TMyUDP& client, TStepOutput&) { return client.Cmd_RunApp(); },
     [](bool ok, const TStepOutput&) { return steplog::WithResult(ok, steplog::Run); }},
}};

// Routes the client's write progress to a sink for as long as it lives.
class TProgressRoute {
public:
    TProgressRoute(TMyUDP& client, const TProgressSink& sink) : FClient(client), FSaved(client.OnPress) {
        if (!sink) return;
        const std::int32_t total = client.HEXEditer != nullptr ? client.HEXEditer->Count() : 0;
        client.OnPress = [&sink, total](std::int32_t index, const std::string&) { sink({index, total}); };
    }
    ~TProgressRoute() { FClient.OnPress = std::move(FSaved); }
    TProgressRoute(const TProgressRoute&) = delete;
    TProgressRoute& operator=(const TProgressRoute&) = delete;

private:
    TMyUDP& FClient;
    TOnPress FSaved;
};

}  // namespace

std::span<const TStepKind> StepKinds() { return Kinds; }

const TStepKind& StepKind(TStep step) {
    for (const TStepKind& kind : Kinds)
        if (kind.Step == step) return kind;
    throw std::out_of_range("unknown step");
}

const char* StepName(TStep step) { return StepKind(step).Name; }

TStepResult RunStep(TMyUDP& client, TStep step, const TProgressSink& progress) {
    const TStepKind& kind = StepKind(step);
    if (kind.Command == nullptr) throw std::logic_error(std::string("the ") + kind.Name + " step needs no controller");
    TStepResult result;
    result.Step = step;
    const std::uint32_t resentBefore = client.PacketsResent();
    {
        TProgressRoute route(client, progress);
        result.Ok = kind.Command(client, result.Output);
    }
    result.Line = kind.Line(result.Ok, result.Output);
    if (!result.Ok) result.Reason = client.LastReason();
    result.PacketsResent = static_cast<int>(client.PacketsResent() - resentBefore);
    return result;
}

TStepResult StepNotRun(TStep step, const std::string& reason) {
    TStepResult result;
    result.Step = step;
    result.Line = StepKind(step).Line(false, result.Output);
    result.Reason = reason;
    return result;
}

}  // namespace bootload::update
