// The table at the end of a run with several controllers: address,
// bootloader version, result, the step that failed and why, seconds, and
// program packets sent again.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli/EventHub.h"

namespace bootload::cli {

std::string SummaryTable(const std::vector<ControllerResult>& results);

class SummaryPrinter : public update::EventSink {
public:
    explicit SummaryPrinter(std::FILE* out) : FOut(out) {}
    void OnEvent(const Event&) override {}
    void OnFinish(const std::vector<ControllerResult>& results) override;

private:
    std::FILE* FOut;
};

}  // namespace bootload::cli
