/*
 * Turns run events into JSON objects, one a line. OnEvent picks the kinds that have a JSON form,
 * drops progress that would repeat a percentage, and passes the rest to PutJsonLine; OnFinish
 * sends the summary the same way. The last percentage of each controller is the only state carried
 * from one event to the next.
 */
#include "cli/JsonEvents.h"

#include <cstdlib>

#include "cli/Terminal.h"
#include "update/Report.h"

namespace bootload::cli {

using json = nlohmann::ordered_json;

std::string IsoTime(Clock::time_point t) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
    const std::tm tm = LocalTime(Clock::to_time_t(t));
    char date[32];
    char zone[16];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
    // "+hhmm" as the C library writes it, "+hh:mm" as ISO 8601 wants it.
    const std::size_t z = std::strftime(zone, sizeof zone, "%z", &tm);
    // "+0100" becomes "+01:00". If strftime yields anything but five characters, the offset is
    // written as "+00:00".
    const std::string offset = z == 5 ? std::string(zone, 3) + ":" + std::string(zone + 3, 2) : "+00:00";
    char buf[64];
    // The remainder is negative for a moment before the epoch; -250 is written as 750, which keeps
    // the field at three digits.
    std::snprintf(buf, sizeof buf, "%s.%03d%s", date, static_cast<int>(ms < 0 ? ms + 1000 : ms), offset.c_str());
    return buf;
}

void PutJsonLine(std::FILE* out, const json& object) {
    // Invalid UTF-8 (an odd byte in a socket error text) is replaced, not fatal.
    const std::string line = object.dump(-1, ' ', false, json::error_handler_t::replace);
    std::fprintf(out, "%s\n", line.c_str());
    std::fflush(out);
}

void JsonEvents::OnEvent(const Event& e) {
    const char* kind = e.Kind == Event::StepEnd    ? "step"
                       : e.Kind == Event::Progress ? "progress"
                       : e.Kind == Event::Retry    ? "retry"
                                                   : nullptr;
    // Must come before the return below, as Begin and End have no JSON kind. Otherwise a
    // controller's next run would lose its first progress line if it matched the old percentage.
    if (e.Kind == Event::Begin || e.Kind == Event::End) FPercent.erase(e.Controller);
    if (kind == nullptr) return;  // the client's reports and the open line are log lines only
    json j = {{"event", kind}, {"controller", e.Controller}, {"time", IsoTime(e.Time)}};
    if (e.Kind == Event::StepEnd) {
        j["step"] = StepName(e.Step);
        j["ok"] = e.Ok;
        j["text"] = e.Text;
        if (!e.Ok) j["reason"] = e.Reason;
    } else if (e.Kind == Event::Progress) {
        const int percent = e.Percent();
        // A negative percentage means there is none to report.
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

void JsonEvents::OnFinish(const std::vector<ControllerResult>& results) {
    PutJsonLine(FOut, update::SummaryObject(results));
}

}  // namespace bootload::cli
