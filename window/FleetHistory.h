// The fleet window's view of the history (update/History.h): each row's last
// firmware read back from where its runs are recorded (update/HistoryPath.h).
#pragma once

#include <QString>
#include <string>

#include "window/FleetModel.h"

namespace bootload {

// Fills the "last firmware" column of every row the history knows: the file's
// name and the local time of its newest update, write or verify that
// succeeded. A history that is missing or cannot be read changes nothing.
void ShowLastFirmware(FleetModel& model, const std::string& file);

}  // namespace bootload
