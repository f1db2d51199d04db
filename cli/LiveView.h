// The live view of a run with several controllers, on standard error when it
// is a terminal: one line per controller in flight (address, step, percent),
// redrawn in place. Log lines written meanwhile appear above it.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "cli/EventHub.h"

namespace bootload::cli {

class LiveView : public IStatusView {
public:
    // Lines beyond this are summed up in one line.
    static constexpr std::size_t MaxLines = 20;
    static constexpr auto RedrawEvery = std::chrono::milliseconds(100);

    void OnEvent(const Event& e) override;
    void Hide() override;
    void Show() override;

private:
    struct ControllerRow {
        std::string Controller;
        std::string Step;
        int Percent = -1;  // -1: no percentage for this step
    };
    ControllerRow* Find(const std::string& controller);

    std::vector<ControllerRow> FRows;  // in the order the controllers started
    std::size_t FShownLines = 0;
    std::chrono::steady_clock::time_point FLastDraw;
};

}  // namespace bootload::cli
