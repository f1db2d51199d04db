/*
 * Writes the model's rows out as CSV, as indented JSON and as a plain list of addresses, in the
 * order the table has at that moment. CSV and JSON draw on the table of FleetColumns and cover the
 * rows with a result; the address list goes by the row's state. The run's facts are repeated on
 * each CSV line but stand once in the JSON, under "run".
 */
#include "window/FleetReport.h"

#include <QDateTime>
#include <QStringList>
#include <algorithm>
#include <vector>

#include "update/Report.h"
#include "window/FleetColumns.h"

namespace bootload {

namespace {

// A field as CSV writes it: quoted when it holds a comma, a quote or a line break.
QString CsvField(QString text) {
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') && !text.contains(u'\r')) return text;
    // Inner quotes are doubled before the outer ones go on: a"b becomes "a""b".
    text.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + text + u'"';
}

}  // namespace

ReportFacts ReportFactsNow(const QString& firmware, int crc) {
    // The offset is set explicitly because Qt::ISODate writes none for a plain local time.
    return {firmware, crc, QStringLiteral("bootload ") + QStringLiteral(BOOTLOAD_FILE_VERSION),
            QDateTime::currentDateTime()
                .toOffsetFromUtc(QDateTime::currentDateTime().offsetFromUtc())
                .toString(Qt::ISODate)};
}

namespace {

// The columns that go to the CSV, in their order there.
std::vector<const FleetColumn*> CsvColumns() {
    std::vector<const FleetColumn*> columns;
    for (const FleetColumn& c : FleetColumns())
        if (c.CsvAt >= 0) columns.push_back(&c);
    // CsvAt is only compared, so its numbers may have gaps.
    std::sort(columns.begin(), columns.end(),
              [](const FleetColumn* a, const FleetColumn* b) { return a->CsvAt < b->CsvAt; });
    return columns;
}

}  // namespace

QString FleetCsv(const FleetModel& model, const ReportFacts& facts) {
    const std::vector<const FleetColumn*> columns = CsvColumns();
    QStringList header;
    for (const FleetColumn* c : columns) header.push_back(QString::fromLatin1(c->Header));
    // The header line does not pass through CsvField, so a column's Header must not need quoting.
    QString out = (header + QStringList{QStringLiteral("firmware"), QStringLiteral("crc"), QStringLiteral("tool"),
                                        QStringLiteral("exported")})
                      .join(u',') +
                  QStringLiteral("\r\n");
    // A missing CRC still takes its place as an empty field, which keeps the later ones under
    // their headers.
    const QStringList run{facts.Firmware, facts.Crc < 0 ? QString() : QString::number(facts.Crc), facts.Tool,
                          facts.Time};
    for (int i = 0; i < model.rowCount(); ++i) {
        const FleetModel::ControllerRow& row = model.Row(i);
        if (!row.HasResult) continue;
        QStringList fields;
        // A column with a CsvAt of 0 or more must have a Csv function; it is called unchecked.
        for (const FleetColumn* c : columns) fields.push_back(c->Csv(row));
        QStringList quoted;
        for (const QString& f : fields + run) quoted.push_back(CsvField(f));
        out += quoted.join(u',') + QStringLiteral("\r\n");
    }
    return out;
}

QByteArray FleetJson(const FleetModel& model, const ReportFacts& facts) {
    nlohmann::ordered_json summary = update::SummaryObject(model.Results());
    // The columns the summary does not hold, after its own fields; its
    // controllers are the rows with a result, in the table's order.
    auto controller = summary["controllers"].begin();
    for (int i = 0; i < model.rowCount(); ++i) {
        const FleetModel::ControllerRow& row = model.Row(i);
        // Must skip the same rows as Results, or fields land on the wrong controller. If the
        // second of three rows has no result, the iterator goes from the first to the third along
        // with i.
        if (!row.HasResult) continue;
        for (const FleetColumn& c : FleetColumns())
            if (c.Json != nullptr) (*controller)[c.JsonKey] = c.Json(row);
        ++controller;
    }
    // ordered_json keeps the order of insertion, so "event" and "run" are put in before the rest
    // of the summary.
    nlohmann::ordered_json object = {{"event", summary["event"]}};
    object["run"] = {{"firmware", facts.Firmware.toStdString()},
                     {"crc", facts.Crc < 0 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(facts.Crc)},
                     {"tool", facts.Tool.toStdString()},
                     {"exported", facts.Time.toStdString()}};
    for (const auto& [key, value] : summary.items())
        if (key != "event") object[key] = value;
    // With replace, bytes that are not valid UTF-8 become the replacement character; by default
    // dump would throw.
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
