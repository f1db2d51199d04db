// The progress bar of a single controller's write, on standard error when it
// is a terminal: percentage, lines acknowledged and the rate. A log line
// takes its place; the next progress draws it again.
#pragma once

#include <chrono>
#include <cstdint>

#include "cli/EventHub.h"

namespace bootload::cli {

class ProgressBar : public IStatusView {
public:
    void OnEvent(const Event& e) override;
    void Hide() override;
    void Show() override {}

private:
    void Draw(std::int32_t linesDone, std::int32_t total);

    bool FShown = false;
    bool FWriting = false;
    std::chrono::steady_clock::time_point FStart;
};

}  // namespace bootload::cli
