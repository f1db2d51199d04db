/*
 * Draws the write of one controller as a bar that overwrites its own line on standard error. The
 * first progress event starts the clock for the rate, and the end of the write step lets the next
 * write start it anew.
 */
#include "cli/Progress.h"

#include <cmath>
#include <cstdio>

#include "cli/Terminal.h"

namespace bootload::cli {

void ProgressBar::OnEvent(const Event& e) {
    if (e.Kind == Event::StepEnd && e.Step == StepId::Write) FWriting = false;  // the write is over
    if (e.Kind != Event::Progress) return;
    if (!FWriting) {
        FWriting = true;
        FStart = std::chrono::steady_clock::now();
    }
    Draw(e.Done, e.Total);
}

void ProgressBar::Draw(std::int32_t linesDone, std::int32_t total) {
    // Keeps the division below away from a total of zero.
    if (total <= 0) return;
    constexpr int Width = 30;
    // 45 of 90 lines give a share of 0.5: 15 of the 30 marks, and 50%.
    const double share = static_cast<double>(linesDone) / total;
    const int filled = static_cast<int>(std::lround(share * Width));
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
    const double rate = secs > 0 ? linesDone / secs : 0.0;
    char bar[Width + 1];
    for (int i = 0; i < Width; ++i) bar[i] = i < filled ? '#' : '.';
    bar[Width] = '\0';
    std::fprintf(stderr, "\r[%s] %3d%%  %d/%d lines  %.0f lines/s ", bar, static_cast<int>(std::lround(share * 100)),
                 linesDone, total, rate);
    std::fflush(stderr);
    FShown = true;
}

void ProgressBar::Hide() {
    // Without a drawn bar there is no line to clear.
    if (!FShown) return;
    ClearStatusLine();
    FShown = false;
}

}  // namespace bootload::cli
