/*
 * Turns controller results into the JSON summary of a run, with the objects in the order of the
 * results. Values that do not apply are written as null instead of being left out, so each
 * controller's object has the same keys, in the order listed here.
 */
#include "update/Report.h"

#include <algorithm>
#include <cmath>

namespace bootload::update {

using json = nlohmann::ordered_json;

json SummaryControllers(const std::vector<ControllerResult>& results) {
    // An explicit array, so that no results give [] and not null.
    json controllers = json::array();
    for (const ControllerResult& r : results) {
        // A controller that is ok gets a null step and reason whatever its fields hold. Seconds
        // are rounded to thousandths: 4.11249 becomes 4112 and then 4.112.
        controllers.push_back({{"address", r.Address},
                               {"version", r.Version.empty() ? json(nullptr) : json(r.Version)},
                               {"ok", r.Ok},
                               {"step", r.Ok || !r.FailedStep ? json(nullptr) : json(StepName(*r.FailedStep))},
                               {"reason", r.Ok ? json(nullptr) : json(r.Reason)},
                               {"seconds", std::round(r.Seconds * 1000) / 1000},
                               {"resent", r.PacketsResent},
                               {"attempts", r.Attempts},
                               {"result", ResultName(r)},
                               {"changed", r.Changed},
                               {"unverified_lines", r.UnverifiedLines ? json(*r.UnverifiedLines) : json(nullptr)}});
    }
    return controllers;
}

json SummaryObject(const std::vector<ControllerResult>& results) {
    json summary = {{"event", "summary"}};
    if (std::ranges::any_of(results, [](const ControllerResult& r) { return r.Interrupted; }))
        summary["interrupted"] = true;
    summary["controllers"] = SummaryControllers(results);
    return summary;
}

}  // namespace bootload::update
