// The fleet window's view of the history (update/History.h): where its runs
// are recorded, and each row's last firmware read back from there.
#pragma once

#include <QString>
#include <string>

#include "window/FleetModel.h"

namespace bootload {

struct FleetHistoryStore {
    std::string File;  // empty: runs are not recorded (Problem says why, when there is a reason)
    QString Problem;
};

// The default place (the user's state folder); none in a program built
// without the history.
FleetHistoryStore FleetHistory();

// Fills the "last firmware" column of every row the history knows: the file's
// name and the local time of its newest update, write or verify that
// succeeded. A history that is missing or cannot be read changes nothing.
void ShowLastFirmware(FleetModel& model, const std::string& file);

}  // namespace bootload
