// A run's record in the history (update/History.h): what the run asks for,
// the file's facts taken before the first controller, and the rows written
// after the last one, in one transaction. A history that cannot be written
// is a warning to the sink; the run's outcome never depends on it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "update/Events.h"
#include "update/FileCheck.h"
#include "update/History.h"

namespace bootload::update {

struct HistoryRequest {
    std::string Path;         // the history file; empty: the run is not recorded
    std::string Verb;         // what the run did, as scripts name it: "update", "version", ...
    std::string ToolVersion;  // the version of the program that runs it
    // Why Path is empty, when there is a reason (no default place: update/HistoryPath.h);
    // the run warns "history: WHY; this run is not recorded" as it begins.
    std::string Problem;
};

// The file's facts for the history (its size and SHA-256 those of the bytes
// its load read); none without a file.
std::optional<HistoryFile> HistoryFileOf(const FileCheck* check);

// One row per controller: its result as the summary words it ("ok",
// "FAILED", "interrupted").
std::vector<HistoryRow> HistoryRows(const HistoryRequest& request, const std::optional<HistoryFile>& file,
                                    const std::vector<ControllerResult>& results);

// Writes the rows; when that fails, tells the sink's OnWarning
// "history: FILE: why; this run is not recorded" and returns.
void RecordRun(const HistoryRequest& request, const std::optional<HistoryFile>& file,
               const std::vector<ControllerResult>& results, EventSink& sink);

}  // namespace bootload::update
