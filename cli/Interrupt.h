// The operator's stop request: SIGINT and SIGTERM on POSIX, Ctrl+C and
// Ctrl+Break on Windows. The first sets the process's stop flag, which a run
// or a scan looks at (no new request goes out, the exchange under way ends
// within its wait, the summary is written); the second ends the process at
// once with exit status 130.
#pragma once

#include <atomic>

namespace bootload::cli {

// Exit status of a run that was interrupted (128 + SIGINT, as shells report it).
inline constexpr int ExitInterrupted = 130;

// From now on a stop request sets the stop flag.
void CatchInterrupts();

// The stop flag: set by the first stop request once CatchInterrupts has run;
// it lives as long as the process.
const std::atomic<bool>& StopRequest();

}  // namespace bootload::cli
