/*
 * Turns a client's callbacks into sinks and a step's command into a StepResult. The hooks are
 * single slots on the client, so a client can serve one link at a time: a second would take over
 * the first's hooks, and either's destructor clears them.
 */
#include "update/ClientLink.h"

#include <stdexcept>
#include <utility>

namespace bootload::update {

ClientLink::ClientLink(TMyUDP& client, MessageSink messages, ProgressSink progress, StepInput input)
    : client_(client), messages_(std::move(messages)), standing_(std::move(progress)), input_(input) {
    client_.OnMessage = [this](bool Re, const std::string& Act) {
        if (messages_) messages_(Re, Act);
    };
    client_.OnPress = [this](std::int32_t index, const std::string&) {
        // A step run without progress still sets the pointer, to an empty function, so both are
        // tested before falling back to the standing sink.
        const ProgressSink& sink = progress_ != nullptr && *progress_ ? *progress_ : standing_;
        if (!sink) return;
        const std::int32_t total = client_.HEXEditer != nullptr ? client_.HEXEditer->Count() : 0;
        sink({index, total});
    };
}

ClientLink::~ClientLink() {
    // The hooks capture this and would dangle if left on a client that lives longer.
    client_.OnMessage = nullptr;
    client_.OnPress = nullptr;
}

StepResult ClientLink::Run(StepId step, const ProgressSink& progress) {
    const StepInfo& kind = StepKind(step);
    if (kind.Command == nullptr) throw std::logic_error(std::string("the ") + kind.Name + " step needs no controller");
    StepResult result;
    result.Step = step;
    const std::uint32_t resentBefore = client_.PacketsResent();
    {
        // The step's own progress while it runs, however it ends.
        struct Route {
            const ProgressSink*& At;
            // Points at the caller's function without copying it; the destructor resets it even
            // when the command throws.
            ~Route() { At = nullptr; }
        } route{progress_ = &progress};
        result.Ok = kind.Command(client_, input_, result.Output);
    }
    result.Line = kind.Line(result.Ok, result.Output);
    if (!result.Ok) result.Reason = result.Output.Reason.empty() ? client_.LastReason() : result.Output.Reason;
    // The client's count is cumulative, so the step's share is the difference: 3 before and 5
    // after gives 2.
    result.PacketsResent = static_cast<int>(client_.PacketsResent() - resentBefore);
    return result;
}

int ClientLink::PacketsResent() const { return static_cast<int>(client_.PacketsResent()); }

bool ClientLink::WriteAsPaced() {
    if (client_.WritesPaced()) return false;
    client_.WriteAsPaced();
    return true;
}

}  // namespace bootload::update
