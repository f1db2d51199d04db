#include "update/Step.h"

#include <algorithm>
#include <array>
#include <optional>
#include <random>
#include <stdexcept>

#include "protocol/FlashImage.h"
#include "update/StepLog.h"

namespace bootload::update {

namespace {

std::string LoadLine(bool ok, const StepOutput& out) {
    return ok ? steplog::LoadOK(out.Lines) : steplog::LoadFail(out.File);
}

// One request of the check: empty when the answer is what a controller that
// holds the file gives, else why not. late: an answer came with another CRC
// than a flash holding the file gives.
std::string Ask(TMyUDP& client, const HoldsRange& range, bool& late) {
    std::optional<VerifyAnswer> answer;
    const bool confirmed = client.ConfirmRange(range.Request, range.Erased ? "erased flash's" : "the file's", &answer);
    late = answer && answer->Crc != range.Expected;
    if (!range.Decoy || !answer) return confirmed ? std::string() : client.LastReason();
    return DecoyProblem(range, *answer);
}

// Every request of the check in turn, up to the first whose answer is not
// what a flash holding the file gives; a file that no answer can prove is
// never current, and nothing is asked.
bool Check(TMyUDP& client, const StepInput& in, StepOutput& out) {
    static const HoldsPlan nothing;
    const HoldsPlan& plan = in.Holds != nullptr ? *in.Holds : nothing;
    if (!plan.Unprovable().empty()) {
        out.Reason = plan.Unprovable();
        return false;
    }
    // Cuts drawn anew for each check, so that no flash can be made to match them.
    std::random_device device;
    std::mt19937_64 random((std::uint64_t{device()} << 32) ^ device());
    for (const HoldsRange& range : plan.Draw(random)) {
        bool late = false;
        std::string problem = Ask(client, range, late);
        // The answers carry no sequence number: one with another CRC may be a
        // late answer to the range asked before (sent again by --fast, or
        // doubled on the way). Asked anew, the range gets its own answer.
        if (!problem.empty() && late) problem = Ask(client, range, late);
        if (!problem.empty()) {
            out.Reason = range.What + ": " + problem;
            return false;
        }
    }
    return true;
}

// The verify, and after it, when the file has lines in the boot flash, a line
// that says that none of them was confirmed.
bool Verify(TMyUDP& client, const StepInput&, StepOutput& out) {
    const bool ok = client.Cmd_Verfy(out.Crc, out.Crc2);
    if (!ok) return false;
    const std::size_t unverified = client.SharedImage            ? client.SharedImage->Range().UnverifiedLines.size()
                                   : client.HEXEditer != nullptr ? BootFlashLines(*client.HEXEditer).size()
                                                                 : 0;
    if (unverified > 0) out.Note = steplog::Unverified(static_cast<std::int32_t>(unverified));
    return true;
}

const std::array<StepInfo, 7> Kinds{{
    {StepId::Load, "load", true, true, nullptr, LoadLine},
    {StepId::Version, "version", false, true,
     [](TMyUDP& client, const StepInput&, StepOutput& out) { return client.Cmd_ReadVer(out.Version); },
     [](bool ok, const StepOutput& out) { return steplog::WithResult(ok, steplog::Version(out.Version)); }},
    {StepId::Check, "check", true, true, Check,
     [](bool ok, const StepOutput&) { return std::string(ok ? steplog::Current : steplog::NotCurrent); }},
    {StepId::Erase, "erase", false, true,
     [](TMyUDP& client, const StepInput&, StepOutput&) { return client.Cmd_Erase(); },
     [](bool ok, const StepOutput&) { return steplog::WithResult(ok, steplog::Erase); }},
    {StepId::Write, "write", true, false,
     [](TMyUDP& client, const StepInput&, StepOutput&) { return client.Cmd_Program(); },
     [](bool ok, const StepOutput&) { return steplog::WithResult(ok, steplog::Write); }},
    {StepId::Verify, "verify", true, true, Verify,
     [](bool ok, const StepOutput& out) { return steplog::WithResult(ok, steplog::Verify(out.Crc, out.Crc2)); }},
    {StepId::Run, "run", false, false,
     [](TMyUDP& client, const StepInput&, StepOutput&) { return client.Cmd_RunApp(); },
     [](bool ok, const StepOutput&) { return steplog::WithResult(ok, steplog::Run); }},
}};

}  // namespace

std::span<const StepInfo> StepKinds() { return Kinds; }

const StepInfo& StepKind(StepId step) {
    for (const StepInfo& kind : Kinds)
        if (kind.Step == step) return kind;
    throw std::out_of_range("unknown step");
}

const char* StepName(StepId step) { return StepKind(step).Name; }

bool NeedsFile(std::span<const StepId> steps) {
    return std::any_of(steps.begin(), steps.end(), [](StepId step) { return StepKind(step).NeedsFile; });
}

StepResult StepNotRun(StepId step, const std::string& reason) {
    StepResult result;
    result.Step = step;
    result.Line = StepKind(step).Line(false, result.Output);
    result.Reason = reason;
    return result;
}

}  // namespace bootload::update
