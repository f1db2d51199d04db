// The table at the end of a run with several controllers: address,
// bootloader version, result, the step that failed and why, seconds, and
// program packets sent again.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli/EventHub.h"

namespace bootload::cli {

std::string SummaryTable(const std::vector<TControllerResult>& results);

class TSummaryTable : public update::EventSink {
public:
    explicit TSummaryTable(std::FILE* out) : FOut(out) {}
    void OnEvent(const TEvent&) override {}
    void OnFinish(const std::vector<TControllerResult>& results) override;

private:
    std::FILE* FOut;
};

}  // namespace bootload::cli
