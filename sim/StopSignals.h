// The simulator's stop requests: SIGINT and SIGTERM on POSIX; on Windows
// Ctrl+C, Ctrl+Break, the closing of its console, and the named event
// "bootload-sim-stop-<process id>" being set (what a script or a test without
// a console uses). Each only sets a flag that the simulator's loop looks at
// between its polls.
#pragma once

namespace bootload::sim {

void InstallStopSignals();

// The name of the stop request received so far ("SIGTERM", "Ctrl+Break", ...),
// or nullptr while there was none.
const char* StopRequest();

}  // namespace bootload::sim
