/*
 * Turns a finished run into history rows and writes them together. The file's facts are taken from
 * its check, then copied into the row of each controller beside that controller's own result.
 * Failures while the rows are built or written end as one warning to the sink, so the caller gets
 * no exception from them.
 */
#include "update/RunHistory.h"

#include <filesystem>

#include "update/HistoryTime.h"

namespace bootload::update {

std::optional<HistoryFile> HistoryFileOf(const FileCheck* check) {
    // Without an image there is no second CRC to read below, so such a check gives no file facts
    // at all.
    if (check == nullptr || !check->Image) return std::nullopt;
    HistoryFile f;
    const std::string& given = check->Load.Step.Output.File;
    std::error_code ec;
    // The error_code form reports a failure through ec, and the name as given is then kept.
    const std::filesystem::path absolute = std::filesystem::absolute(given, ec);
    f.Path = ec ? given : absolute.string();
    f.Lines = check->Load.Step.Output.Lines;
    f.Start = check->Range.Start;
    f.RangeSize = check->Range.Size;
    f.Crc = check->Range.CRC;
    f.Crc2 = check->Image->Crc2();
    // The bytes the load read, never the file read again: a pipe gives its
    // bytes once, and the name may meanwhile stand for another file.
    f.Size = check->Load.Size;
    f.Sha256 = check->Load.Sha256;
    return f;
}

std::vector<HistoryRow> HistoryRows(const HistoryRequest& request, const std::optional<HistoryFile>& file,
                                    const std::vector<ControllerResult>& results) {
    // Read once, so all rows of a run carry the same time.
    const std::string now = UtcIsoTime(Clock::now());
    std::vector<HistoryRow> rows;
    rows.reserve(results.size());
    for (const ControllerResult& r : results) {
        HistoryRow row;
        row.Time = now;
        row.Controller = r.Address;
        row.ToolVersion = request.ToolVersion;
        row.Verb = request.Verb;
        row.File = file;
        row.Result = ResultName(r);
        // A controller can fail without a failed step; its row then has only the reason.
        if (!r.Ok && r.FailedStep) row.FailedStep = StepName(*r.FailedStep);
        if (!r.Ok) row.Reason = r.Reason;
        row.Attempts = r.Attempts;
        row.Seconds = r.Seconds;
        row.BootloaderVersion = r.Version;
        rows.push_back(std::move(row));
    }
    return rows;
}

void RecordRun(const HistoryRequest& request, const std::optional<HistoryFile>& file,
               const std::vector<ControllerResult>& results, EventSink& sink) {
    // With no path or no results, the history is not even opened.
    if (request.Path.empty() || results.empty()) return;
    try {
        History history(request.Path, History::Access::Write);
        history.Record(HistoryRows(request, file, results));
    } catch (const HistoryError& e) {
        std::string text = HistoryBuiltIn() ? "history: " : "";
        text.append(e.what()).append("; this run is not recorded");
        sink.OnWarning(text);
    } catch (const std::exception& e) {
        // Other exceptions need not say which file they concern, so the path is put in front.
        std::string text = "history: ";
        text.append(request.Path).append(": ").append(e.what()).append("; this run is not recorded");
        sink.OnWarning(text);
    }
}

}  // namespace bootload::update
