// The fleet window's report of a run: a CSV table, the JSON summary (the
// objects `bootload --json` ends with) and the failed addresses as a hosts file.
#pragma once

#include <QByteArray>
#include <QString>

#include "window/FleetModel.h"

namespace bootload {

// address,version,result,step,reason,attempts,seconds: a header line, then
// one line per controller that has a result.
QString FleetCsv(const TFleetModel& model);

// {"event":"summary","controllers":[...]}, indented, UTF-8.
QByteArray FleetJson(const TFleetModel& model);

// The addresses that failed or were interrupted, one a line.
QString FailedAddresses(const TFleetModel& model);

}  // namespace bootload
