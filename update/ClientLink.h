// Where the lifecycle meets the controller's client: the one place that hooks
// the client's own events (its OnMessage log lines and OnPress write
// progress) and reads why a command failed. Everything above sees a step
// run with its progress passed in and its result, reason included, returned.
#pragma once

#include <functional>
#include <string>

#include "protocol/UMyUDP.h"
#include "update/Step.h"

namespace bootload::update {

class ClientLink {
public:
    // The client's log lines as it reports them: Act and whether it went well.
    using MessageSink = std::function<void(bool Re, const std::string& Act)>;

    // Hooks the client for as long as the link lives. progress hears the
    // write's progress whenever a step is given none of its own (a window
    // that shows it in one place); either may be empty. input is what the
    // steps are given besides the client (it must outlive the link).
    ClientLink(TMyUDP& client, MessageSink messages, ProgressSink progress = {}, StepInput input = {});
    // Unhooks it: the client may outlive whoever listened.
    ~ClientLink();
    ClientLink(const ClientLink&) = delete;
    ClientLink& operator=(const ClientLink&) = delete;

    // Runs a controller step (not the load: see update/Load.h), the write's
    // progress going to progress while the step runs (when one is given; to
    // the link's own otherwise), and returns how it went, why it failed included.
    StepResult Run(StepId step, const ProgressSink& progress = {});

    // Program packets sent again since the client was opened.
    int PacketsResent() const;
    // --fast: the client's writes go as without it from now on; false when
    // they did already.
    bool WriteAsPaced();

private:
    TMyUDP& client_;
    MessageSink messages_;
    ProgressSink standing_;
    StepInput input_;
    const ProgressSink* progress_ = nullptr;  // the running step's, while it runs
};

}  // namespace bootload::update
