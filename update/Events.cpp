#include "update/Events.h"

namespace bootload::update {

TEvent ControllerEvents::Make(TEvent::TKind kind) const {
    TEvent e;
    e.Kind = kind;
    e.Controller = controller_;
    return e;
}

void ControllerEvents::Line(const std::string& text) const {
    TEvent e = Make(TEvent::Line);
    e.Text = text;
    Send(e);
}

void ControllerEvents::StepEnd(const TStepResult& result) const {
    TEvent e = Make(TEvent::StepEnd);
    e.Step = result.Step;
    e.Ok = result.Ok;
    e.Text = result.Line;
    e.Resent = result.PacketsResent;
    if (!result.Ok) e.Reason = result.Reason;
    if (result.Ok && result.Step == TStep::Version) e.Version = result.Output.Version;
    Send(e);
    if (!result.Output.Note.empty()) Line(result.Output.Note);
}

void ControllerEvents::Progress(const TProgress& p) const {
    TEvent e = Make(TEvent::Progress);
    e.Step = TStep::Write;
    e.Done = p.Done;
    e.Total = p.Total;
    Send(e);
}

void ControllerEvents::Retry(int attempt, int attempts, const std::string& text) const {
    TEvent e = Make(TEvent::Retry);
    e.Attempt = attempt;
    e.Attempts = attempts;
    e.Text = text;
    Send(e);
}

void ControllerEvents::BindError(const std::string& why) const {
    TEvent e = Make(TEvent::BindError);
    e.Text = why;
    Send(e);
}

void ControllerEvents::Note(const std::string& text) const {
    TEvent e = Make(TEvent::Note);
    e.Text = text;
    Send(e);
}

const char* ResultName(const TControllerResult& r) {
    if (r.Ok) return r.Current ? "current" : "ok";
    return r.Interrupted ? "interrupted" : "failed";
}

}  // namespace bootload::update
