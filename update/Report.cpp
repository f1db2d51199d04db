#include "update/Report.h"

#include <cmath>

namespace bootload::update {

using json = nlohmann::ordered_json;

json SummaryControllers(const std::vector<TControllerResult>& results) {
    json controllers = json::array();
    for (const TControllerResult& r : results) {
        controllers.push_back({{"address", r.Address},
                               {"ok", r.Ok},
                               {"step", r.Ok || !r.FailedStep ? json(nullptr) : json(StepName(*r.FailedStep))},
                               {"reason", r.Ok ? json(nullptr) : json(r.Reason)},
                               {"seconds", std::round(r.Seconds * 1000) / 1000}});
    }
    return controllers;
}

json SummaryObject(const std::vector<TControllerResult>& results) {
    return {{"event", "summary"}, {"controllers", SummaryControllers(results)}};
}

}  // namespace bootload::update
