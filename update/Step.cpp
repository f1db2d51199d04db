#include "update/Step.h"

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>

#include "update/StepLog.h"

namespace bootload::update {

namespace {

std::string LoadLine(bool ok, const TStepOutput& out) {
    return ok ? steplog::LoadOK(out.Lines) : steplog::LoadFail(out.File);
}

// Every range of the check in turn, up to the first that the controller does
// not confirm; a file without ranges is never current.
bool Check(TMyUDP& client, const TStepInput& in, TStepOutput& out) {
    if (in.Holds.empty()) {
        out.Reason = "the file has no range to ask about";
        return false;
    }
    for (const HoldsRange& range : in.Holds) {
        const char* whose = range.Erased ? "erased flash's" : "the file's";
        std::optional<std::uint16_t> answered;
        bool ok = client.ConfirmRange(range.Request, whose, &answered);
        // The answers carry no sequence number: one with another CRC may be a
        // late answer to the range asked before (sent again by --fast, or
        // doubled on the way). Asked anew, the range gets its own answer.
        if (!ok && answered && *answered != range.Request.Crc) ok = client.ConfirmRange(range.Request, whose);
        if (!ok) {
            out.Reason = range.What + ": " + client.LastReason();
            return false;
        }
    }
    return true;
}

const std::array<TStepKind, 7> Kinds{{
    {TStep::Load, "load", true, true, nullptr, LoadLine},
    {TStep::Version, "version", false, true,
     [](TMyUDP& client, const TStepInput&, TStepOutput& out) { return client.Cmd_ReadVer(out.Version); },
     [](bool ok, const TStepOutput& out) { return steplog::WithResult(ok, steplog::Version(out.Version)); }},
    {TStep::Check, "check", true, true, Check,
     [](bool ok, const TStepOutput&) { return std::string(ok ? steplog::Current : steplog::NotCurrent); }},
    {TStep::Erase, "erase", false, true,
     [](TMyUDP& client, const TStepInput&, TStepOutput&) { return client.Cmd_Erase(); },
     [](bool ok, const TStepOutput&) { return steplog::WithResult(ok, steplog::Erase); }},
    {TStep::Write, "write", true, false,
     [](TMyUDP& client, const TStepInput&, TStepOutput&) { return client.Cmd_Program(); },
     [](bool ok, const TStepOutput&) { return steplog::WithResult(ok, steplog::Write); }},
    {TStep::Verify, "verify", true, true,
     [](TMyUDP& client, const TStepInput&, TStepOutput& out) { return client.Cmd_Verfy(out.Crc, out.Crc2); },
     [](bool ok, const TStepOutput& out) { return steplog::WithResult(ok, steplog::Verify(out.Crc, out.Crc2)); }},
    {TStep::Run, "run", false, false,
     [](TMyUDP& client, const TStepInput&, TStepOutput&) { return client.Cmd_RunApp(); },
     [](bool ok, const TStepOutput&) { return steplog::WithResult(ok, steplog::Run); }},
}};

}  // namespace

std::span<const TStepKind> StepKinds() { return Kinds; }

const TStepKind& StepKind(TStep step) {
    for (const TStepKind& kind : Kinds)
        if (kind.Step == step) return kind;
    throw std::out_of_range("unknown step");
}

const char* StepName(TStep step) { return StepKind(step).Name; }

bool NeedsFile(std::span<const TStep> steps) {
    return std::any_of(steps.begin(), steps.end(), [](TStep step) { return StepKind(step).NeedsFile; });
}

TStepResult StepNotRun(TStep step, const std::string& reason) {
    TStepResult result;
    result.Step = step;
    result.Line = StepKind(step).Line(false, result.Output);
    result.Reason = reason;
    return result;
}

}  // namespace bootload::update
