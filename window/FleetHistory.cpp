/*
 * Turns the recorded good runs into the text of the model's last firmware cells: the file's name
 * without its folders, a space, and the time in the local zone.
 */
#include "window/FleetHistory.h"

#include <QDateTime>
#include <algorithm>
#include <filesystem>
#include <vector>

#include "update/History.h"

namespace bootload {

void ShowLastFirmware(FleetModel& model, const std::string& file) {
    std::error_code ec;
    // With ec, exists answers false for a path it cannot examine and does not throw.
    if (file.empty() || !std::filesystem::exists(file, ec)) return;
    std::vector<update::HistoryRow> good;
    try {
        good = update::History(file, update::History::Access::Read).LastGood();
    } catch (const update::HistoryError&) {
        return;
    }
    // Oldest first, so that the newest of two entries that name one controller is set last.
    std::reverse(good.begin(), good.end());
    for (const update::HistoryRow& r : good) {
        const int row = model.Find(r.Controller);
        // The history may name a controller that the table does not list.
        if (row < 0) continue;
        const QString name = QString::fromStdString(std::filesystem::path(r.File->Path).filename().string());
        const QDateTime when = QDateTime::fromString(QString::fromStdString(r.Time), Qt::ISODateWithMs);
        model.SetLastFirmware(row, name + u' ' + when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    }
}

}  // namespace bootload
