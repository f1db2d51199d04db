// The fleet window's report of a run: a CSV table, the JSON summary (the
// objects `bootload --json` ends with) and the failed addresses as a hosts file.
#pragma once

#include <QByteArray>
#include <QString>

#include "window/FleetModel.h"

namespace bootload {

// What a report says of the run besides its controllers: the firmware file,
// the CRC-16 of its flash range, the tool and when the report was made.
struct ReportFacts {
    QString Firmware;
    int Crc = -1;  // -1: the file has no range
    QString Tool;  // "bootload 2.0.0.1"
    QString Time;  // ISO 8601 with the offset
};

// The facts of a report made now.
ReportFacts ReportFactsNow(const QString& firmware, int crc);

// address,version,result,step,reason,attempts,seconds,firmware,crc,tool,exported
// (the columns that go to the CSV, window/FleetColumns.h, then the run's facts):
// a header line, then one line per controller that has a result.
QString FleetCsv(const FleetModel& model, const ReportFacts& facts);

// {"event":"summary","run":{"firmware":...,"crc":...,"tool":...,"exported":...},"controllers":[...]},
// indented, UTF-8: the summary of `bootload --json` (update/Report.h), with
// the fields of the columns it does not hold after each controller's own.
QByteArray FleetJson(const FleetModel& model, const ReportFacts& facts);

// The addresses that failed or were interrupted, one a line.
QString FailedAddresses(const FleetModel& model);

}  // namespace bootload
