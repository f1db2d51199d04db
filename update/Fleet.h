// Runs one job per controller, at most `parallel` at once, each on its own
// thread; the results come back in the controllers' order.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "update/Events.h"

namespace bootload::update {

std::vector<TControllerResult> RunFleet(const std::vector<std::string>& hosts, int parallel,
                                        const std::function<TControllerResult(const std::string& host)>& job);

}  // namespace bootload::update
