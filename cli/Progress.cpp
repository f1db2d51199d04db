#include "cli/Progress.h"

#include <cstdio>

namespace bootload::cli {

void TProgressBar::Start(std::int32_t totalLines) {
    FTotal = totalLines;
    FStart = std::chrono::steady_clock::now();
}

void TProgressBar::Update(std::int32_t linesDone) {
    if (!FEnabled || FTotal <= 0) return;
    constexpr int Width = 30;
    const double share = static_cast<double>(linesDone) / FTotal;
    const int filled = static_cast<int>(share * Width + 0.5);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
    const double rate = secs > 0 ? linesDone / secs : 0.0;
    char bar[Width + 1];
    for (int i = 0; i < Width; ++i) bar[i] = i < filled ? '#' : '.';
    bar[Width] = '\0';
    std::fprintf(stderr, "\r[%s] %3d%%  %d/%d lines  %.0f lines/s ", bar, static_cast<int>(share * 100 + 0.5),
                 linesDone, FTotal, rate);
    std::fflush(stderr);
    FShown = true;
}

void TProgressBar::Clear() {
    if (!FShown) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    FShown = false;
}

void TProgressBar::Finish() { Clear(); }

}  // namespace bootload::cli
