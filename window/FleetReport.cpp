#include "window/FleetReport.h"

#include <QDateTime>
#include <QStringList>

#include "update/Report.h"

namespace bootload {

namespace {

// A field as CSV writes it: quoted when it holds a comma, a quote or a line break.
QString CsvField(QString text) {
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') && !text.contains(u'\r')) return text;
    text.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + text + u'"';
}

}  // namespace

ReportFacts ReportFactsNow(const QString& firmware, int crc) {
    return {firmware, crc, QStringLiteral("bootload ") + QStringLiteral(BOOTLOAD_FILE_VERSION),
            QDateTime::currentDateTime()
                .toOffsetFromUtc(QDateTime::currentDateTime().offsetFromUtc())
                .toString(Qt::ISODate)};
}

QString FleetCsv(const FleetModel& model, const ReportFacts& facts) {
    QString out = QStringLiteral("address,version,result,step,reason,attempts,seconds,firmware,crc,tool,exported\r\n");
    const QStringList run{facts.Firmware, facts.Crc < 0 ? QString() : QString::number(facts.Crc), facts.Tool,
                          facts.Time};
    for (int i = 0; i < model.rowCount(); ++i) {
        const FleetModel::ControllerRow& row = model.Row(i);
        if (!row.HasResult) continue;
        const update::ControllerResult& r = row.Result;
        const QString step = r.Ok || !r.FailedStep ? QString() : QString::fromLatin1(update::StepName(*r.FailedStep));
        const QStringList fields{QString::fromStdString(r.Address),
                                 QString::fromStdString(r.Version),
                                 ResultText(row),
                                 step,
                                 QString::fromStdString(r.Reason),
                                 QString::number(r.Attempts),
                                 QString::number(r.Seconds, 'f', 3)};
        QStringList quoted;
        for (const QString& f : fields + run) quoted.push_back(CsvField(f));
        out += quoted.join(u',') + QStringLiteral("\r\n");
    }
    return out;
}

QByteArray FleetJson(const FleetModel& model, const ReportFacts& facts) {
    nlohmann::ordered_json summary = update::SummaryObject(model.Results());
    nlohmann::ordered_json object = {{"event", summary["event"]}};
    object["run"] = {{"firmware", facts.Firmware.toStdString()},
                     {"crc", facts.Crc < 0 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(facts.Crc)},
                     {"tool", facts.Tool.toStdString()},
                     {"exported", facts.Time.toStdString()}};
    for (const auto& [key, value] : summary.items())
        if (key != "event") object[key] = value;
    const std::string text = object.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return QByteArray::fromStdString(text + "\n");
}

QString FailedAddresses(const FleetModel& model) {
    QString out;
    for (int i = 0; i < model.rowCount(); ++i) {
        const FleetModel::ControllerRow& row = model.Row(i);
        if (row.State == FleetModel::Failed || row.State == FleetModel::Interrupted)
            out += QString::fromStdString(row.Result.Address) + u'\n';
    }
    return out;
}

}  // namespace bootload
