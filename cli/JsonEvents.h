// --json: the run as JSON Lines on standard output, one object per line.
//   {"event":"step","controller":"127.0.0.2","time":"2025-03-01T10:15:02.114+01:00",
//    "step":"erase","ok":false,"text":"擦除 Erase-失败 fail","reason":"no answer ..."}
// Events: "step", "progress" (the write: done, total, percent), "retry"
// (attempt, attempts) and, last, "summary" with one entry per controller.
#pragma once

#include <cstdio>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/EventHub.h"

namespace bootload::cli {

// ISO 8601 local time with milliseconds and the offset from UTC.
std::string IsoTime(Clock::time_point t);

// Writes one object as one line and flushes it.
void PutJsonLine(std::FILE* out, const nlohmann::ordered_json& object);

class JsonEvents : public update::EventSink {
public:
    explicit JsonEvents(std::FILE* out) : FOut(out) {}
    void OnEvent(const Event& e) override;
    void OnFinish(const std::vector<ControllerResult>& results) override;

private:
    std::FILE* FOut;
    std::map<std::string, int> FPercent;  // last percentage reported per controller
};

}  // namespace bootload::cli
