/*
 * Keeps a row for each controller in flight and draws the rows as a block on standard error that
 * is erased and written again. Begin adds a row, End removes it, and the events between replace
 * its step and percentage. Show notes how many lines it wrote and Hide moves the cursor up by that
 * count, so other output to the terminal belongs after a Hide and before the next Show.
 */
#include "cli/LiveView.h"

#include <algorithm>
#include <cstdio>

namespace bootload::cli {

// The pointer goes stale as soon as a row is added or removed.
LiveView::ControllerRow* LiveView::Find(const std::string& controller) {
    const auto it =
        std::find_if(FRows.begin(), FRows.end(), [&](const ControllerRow& r) { return r.Controller == controller; });
    return it == FRows.end() ? nullptr : &*it;
}

void LiveView::OnEvent(const Event& e) {
    if (e.Kind == Event::Begin) {
        FRows.push_back({e.Controller, "connect", -1});
        return;
    }
    if (e.Kind == Event::End) {
        std::erase_if(FRows, [&](const ControllerRow& r) { return r.Controller == e.Controller; });
        return;
    }
    ControllerRow* row = Find(e.Controller);
    if (row == nullptr) return;
    if (e.Kind == Event::Retry) {
        *row = {e.Controller, "retry " + std::to_string(e.Attempt - 1), -1};
    } else if (e.Kind == Event::StepEnd) {
        // The step after this one is under way now.
        *row = {e.Controller, std::string(StepName(e.Step)) + (e.Ok ? " done" : " failed"), -1};
    } else if (e.Kind == Event::Progress && e.Total > 0) {
        *row = {e.Controller, "write", e.Percent()};
        // Only progress redraws from here, at most once per RedrawEvery; the other events just
        // change the rows for the next Show.
        if (std::chrono::steady_clock::now() - FLastDraw >= RedrawEvery) {
            Hide();
            Show();
        }
    }
}

void LiveView::Hide() {
    if (FShownLines == 0) return;
    // Back to the first line of the view, then clear to the end of the screen.
    std::fprintf(stderr, "\033[%zuF\033[J", FShownLines);
    std::fflush(stderr);
    FShownLines = 0;
}

void LiveView::Show() {
    std::string text;
    std::size_t lines = 0;
    for (const ControllerRow& r : FRows) {
        // With 23 rows, 20 are drawn and the last line says "... and 3 more", so 21 lines are
        // counted.
        if (lines == MaxLines) {
            text += "  ... and " + std::to_string(FRows.size() - MaxLines) + " more\n";
            ++lines;
            break;
        }
        char buf[160];
        if (r.Percent >= 0)
            std::snprintf(buf, sizeof buf, "  %-20s %-16s %3d%%\n", r.Controller.c_str(), r.Step.c_str(), r.Percent);
        else
            std::snprintf(buf, sizeof buf, "  %-20s %s\n", r.Controller.c_str(), r.Step.c_str());
        text += buf;
        ++lines;
    }
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    FShownLines = lines;
    FLastDraw = std::chrono::steady_clock::now();
}

}  // namespace bootload::cli
