/*
 * Appends runs to a log file that stays open, and owned by the RunLog, from Open until the
 * destructor. Header marks the start of a run and OnFinish writes the summary table at its end;
 * both flush, so the text does not wait in the buffer.
 */
#include "cli/RunLog.h"

#include <fmt/format.h>

#include "cli/Summary.h"
#include "cli/Terminal.h"
#include "update/Shown.h"

namespace bootload::cli {

std::string RunHeaderText(const std::string& commandLine, const std::string& file, const update::FileCheck* check) {
    std::string text = fmt::format("bootload {}: {}", BOOTLOAD_FILE_VERSION, commandLine);
    if (check == nullptr) return text;
    text += fmt::format("; file {}: {} lines", file, check->Load.Step.Output.Lines);
    const FlashRange& r = check->Range;
    if (!r.HasRange) return text + ", no range";
    // The end shown is the last byte of the range: start 0x1000 with size 0x200 gives 0x11FF.
    return text + fmt::format(", range 0x{:08X}-0x{:08X} ({} bytes), CRC {} (0x{:04X})", r.Start, r.Start + r.Size - 1,
                              r.Size, r.CRC, r.CRC);
}

std::unique_ptr<RunLog> RunLog::Open(const std::string& file, bool prefix) {
    std::FILE* f = std::fopen(file.c_str(), "ab");
    // Null tells the caller that the file could not be opened.
    if (f == nullptr) return nullptr;
    return std::unique_ptr<RunLog>(new RunLog(f, prefix));
}

RunLog::~RunLog() { std::fclose(FFile); }

void RunLog::Header(const std::string& text) {
    // The position after opening for append is not fixed by the C standard, so it is moved to the
    // end before ftell. A file that already has text gets a blank line between runs.
    std::fseek(FFile, 0, SEEK_END);
    if (std::ftell(FFile) > 0) std::fputs("\n", FFile);
    const std::string stamp = LocaleTextToUtf8(TimeStamp(Clock::to_time_t(Clock::now())));
    // The command line and the file's name come from outside: a control
    // character in them shows as an escape and cannot start a line of its own.
    std::fprintf(FFile, "%s %s\n", stamp.c_str(), update::Shown(text).c_str());
    std::fflush(FFile);
}

void RunLog::OnFinish(const std::vector<ControllerResult>& results) {
    std::fputs(SummaryTable(results).c_str(), FFile);
    std::fflush(FFile);
}

}  // namespace bootload::cli
