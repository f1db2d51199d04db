// A progress bar for the write, on standard error when it is a terminal:
// percentage, lines acknowledged and the rate.
#pragma once

#include <chrono>
#include <cstdint>

namespace bootload::cli {

class TProgressBar {
public:
    explicit TProgressBar(bool enabled) : FEnabled(enabled) {}
    void Start(std::int32_t totalLines);
    void Update(std::int32_t linesDone);
    // Removes the bar so that a log line can be written in its place.
    void Clear();
    void Finish();

private:
    bool FEnabled;
    bool FShown = false;
    std::int32_t FTotal = 0;
    std::chrono::steady_clock::time_point FStart;
};

}  // namespace bootload::cli
