// The report of a run as scripts read it: one object per controller, the
// "controllers" of the summary that `bootload --json` ends with and the
// fleet window exports.
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "update/Events.h"

namespace bootload::update {

// {"address":..., "version":null|"1.2", "ok":..., "step":null|"erase", "reason":null|"...", "seconds":4.112,
// "resent":0, "attempts":1, "result":"ok", "changed":true, "unverified_lines":null|0}, one per result.
nlohmann::ordered_json SummaryControllers(const std::vector<ControllerResult>& results);

// {"event":"summary"[,"interrupted":true],"controllers":[...]}: "interrupted" when a stop ended any of them.
nlohmann::ordered_json SummaryObject(const std::vector<ControllerResult>& results);

}  // namespace bootload::update
