// The --log file: every run appended to it begins with a header line (time,
// bootload's version, the command line, the file with its lines, range and
// CRC), then the run's time-stamped lines, and ends with the summary table;
// runs are separated by a blank line. UTF-8.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/EventHub.h"
#include "cli/LogLine.h"
#include "update/FileCheck.h"

namespace bootload::cli {

// The header's text after its time stamp:
// "bootload 2.0.0.1: bootload --ip 127.0.0.2 update app.hex; file app.hex:
// 16389 lines, range 0x9D000000-0x9D03FFFF (262144 bytes), CRC 1708 (0x06AC)".
// check is null for a verb without a file.
std::string RunHeaderText(const std::string& commandLine, const std::string& file, const update::FileCheck* check);

class RunLog : public update::EventSink {
public:
    // Opens file for appending; null when it cannot be opened.
    static std::unique_ptr<RunLog> Open(const std::string& file, bool prefix);
    ~RunLog() override;
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;

    // The run's first line (after a blank line when the file holds earlier
    // runs), written when the run goes ahead.
    void SetHeader(std::string text) { FHeader = std::move(text); }
    void OnBegin() override { Header(FHeader); }
    void OnEvent(const Event& e) override { FLines.OnEvent(e); }
    void OnFinish(const std::vector<ControllerResult>& results) override;

private:
    RunLog(std::FILE* file, bool prefix) : FFile(file), FLines(file, prefix, nullptr, true) {}

    void Header(const std::string& text);

    std::FILE* FFile;
    LineSink FLines;
    std::string FHeader;
};

}  // namespace bootload::cli
