/*
 * Builds the events of one controller's turn. Each method starts from Make, which stamps the kind
 * and controller, fills in the fields that kind uses and hands the event to Send at once, so
 * listeners get them in call order.
 */
#include "update/Events.h"

namespace bootload::update {

Event ControllerEvents::Make(Event::EventKind kind) const {
    Event e;
    e.Kind = kind;
    e.Controller = controller_;
    return e;
}

void ControllerEvents::Line(const std::string& text) const {
    Event e = Make(Event::Line);
    e.Text = text;
    Send(e);
}

void ControllerEvents::StepEnd(const StepResult& result) const {
    Event e = Make(Event::StepEnd);
    e.Step = result.Step;
    e.Ok = result.Ok;
    e.Text = result.Line;
    e.Resent = result.PacketsResent;
    // Reason is filled only on failure and Version only by a version step that succeeded;
    // otherwise both keep their defaults.
    if (!result.Ok) e.Reason = result.Reason;
    if (result.Ok && result.Step == StepId::Version) e.Version = result.Output.Version;
    Send(e);
    // A note follows as a separate Line event, after the step's own.
    if (!result.Output.Note.empty()) Line(result.Output.Note);
}

void ControllerEvents::Progress(const StepProgress& p) const {
    Event e = Make(Event::Progress);
    e.Step = StepId::Write;
    e.Done = p.Done;
    e.Total = p.Total;
    Send(e);
}

void ControllerEvents::Retry(int attempt, int attempts, const std::string& text) const {
    Event e = Make(Event::Retry);
    e.Attempt = attempt;
    e.Attempts = attempts;
    e.Text = text;
    Send(e);
}

void ControllerEvents::BindError(const std::string& why) const {
    Event e = Make(Event::BindError);
    e.Text = why;
    Send(e);
}

void ControllerEvents::Note(const std::string& text) const {
    Event e = Make(Event::Note);
    e.Text = text;
    Send(e);
}

// Ok is decided first: Interrupted counts only for a result that is not Ok, and Current only for
// one that is.
const char* ResultName(const ControllerResult& r) {
    if (r.Ok) return r.Current ? "current" : "ok";
    return r.Interrupted ? "interrupted" : "failed";
}

}  // namespace bootload::update
