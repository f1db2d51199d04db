// What a run cannot do as asked, found from the request alone before
// anything is sent and before the file is read: a local port asked for that
// would have to serve several controllers, a parallelism outside what a run
// takes, options that only an update or a verb with a file uses, an output
// file that cannot be written. Run refuses such a request with the same
// text; a front end may ask first to say it before its own work (reading the
// file, opening its log).
#pragma once

#include <string>
#include <vector>

#include "update/Run.h"

namespace bootload::update {

// The most controllers a run takes at once (fewer when the process has too
// few descriptors free: update/FileBudget.h).
inline constexpr int MaxParallel = 1024;
// The most further attempts after a failed one.
inline constexpr int MaxRetries = 100;

// Why the run cannot go as asked, naming the option; empty when it can.
std::string RunRefusal(const RunRequest& request);

// Why one of the files a front end writes after the run or scan cannot be
// written ("FILE: why"); empty when each can.
std::string OutputFilesRefusal(const std::vector<std::string>& files);

}  // namespace bootload::update
