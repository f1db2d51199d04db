#include "cli/JsonEvents.h"

#include <cstdlib>

#include "cli/Terminal.h"

namespace bootload::cli {

using json = nlohmann::ordered_json;

std::string IsoTime(TClock::time_point t) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
    const std::tm tm = LocalTime(TClock::to_time_t(t));
    char date[32];
    char zone[16];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
    // "+hhmm" as the C library writes it, "+hh:mm" as ISO 8601 wants it.
    const std::size_t z = std::strftime(zone, sizeof zone, "%z", &tm);
    const std::string offset = z == 5 ? std::string(zone, 3) + ":" + std::string(zone + 3, 2) : "+00:00";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s.%03d%s", date, static_cast<int>(ms < 0 ? ms + 1000 : ms), offset.c_str());
    return buf;
}

void PutJsonLine(std::FILE* out, const json& object) {
    // Invalid UTF-8 (an odd byte in a socket error text) is replaced, not fatal.
    const std::string line = object.dump(-1, ' ', false, json::error_handler_t::replace);
    std::fprintf(out, "%s\n", line.c_str());
    std::fflush(out);
}

void TJsonEvents::OnEvent(const TEvent& e) {
    const char* kind = e.Kind == TEvent::StepEnd    ? "step"
                       : e.Kind == TEvent::Progress ? "progress"
                       : e.Kind == TEvent::Retry    ? "retry"
                                                    : nullptr;
    if (e.Kind == TEvent::Begin || e.Kind == TEvent::End) FPercent.erase(e.Controller);
    if (kind == nullptr) return;  // the client's reports and the open line are log lines only
    json j = {{"event", kind}, {"controller", e.Controller}, {"time", IsoTime(e.Time)}};
    if (e.Kind == TEvent::StepEnd) {
        j["step"] = StepName(e.Step);
        j["ok"] = e.Ok;
        j["text"] = e.Text;
        if (!e.Ok) j["reason"] = e.Reason;
    } else if (e.Kind == TEvent::Progress) {
        const int percent = e.Percent();
        if (percent < 0) return;
        const auto it = FPercent.find(e.Controller);
        if (it != FPercent.end() && it->second == percent) return;  // only changes are worth a line
        FPercent[e.Controller] = percent;
        j["step"] = "write";
        j["done"] = e.Done;
        j["total"] = e.Total;
        j["percent"] = percent;
    } else {
        j["attempt"] = e.Attempt;
        j["attempts"] = e.Attempts;
        j["text"] = e.Text;
    }
    PutJsonLine(FOut, j);
}

void TJsonEvents::OnFinish(const std::vector<TControllerResult>& results) {
    json controllers = json::array();
    bool interrupted = false;
    for (const TControllerResult& r : results) {
        interrupted = interrupted || r.Interrupted;
        controllers.push_back({{"address", r.Address},
                               {"version", r.Version.empty() ? json(nullptr) : json(r.Version)},
                               {"ok", r.Ok},
                               {"step", r.Ok || !r.FailedStep ? json(nullptr) : json(StepName(*r.FailedStep))},
                               {"reason", r.Ok ? json(nullptr) : json(r.Reason)},
                               {"seconds", std::round(r.Seconds * 1000) / 1000},
                               {"resent", r.PacketsResent},
                               {"attempts", r.Attempts}});
    }
    json summary = {{"event", "summary"}};
    if (interrupted) summary["interrupted"] = true;
    summary["controllers"] = controllers;
    PutJsonLine(FOut, summary);
}

}  // namespace bootload::cli
