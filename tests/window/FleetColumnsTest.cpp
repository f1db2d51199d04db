// The fleet window's columns (window/FleetColumns.h) against the model and the
// report they drive: for every column of the table, its header in the view
// and in the CSV, its order both ways, and its fields in both exports, which
// must say the same of each controller.
#include <QStringList>
#include <QTest>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "window/FleetColumns.h"
#include "window/FleetModel.h"
#include "window/FleetReport.h"

using namespace bootload;

namespace {

using update::Event;
using update::StepId;

Event At(const std::string& controller, Event::EventKind kind) {
    Event e;
    e.Controller = controller;
    e.Kind = kind;
    return e;
}

Event Progress(const std::string& controller, int percent) {
    Event e = At(controller, Event::Progress);
    e.Done = percent;
    e.Total = 100;
    return e;
}

update::ControllerResult Result(const std::string& address, int attempts, double seconds) {
    update::ControllerResult r;
    r.Address = address;
    r.Attempts = attempts;
    r.Seconds = seconds;
    return r;
}

// A CSV line's fields, quotes taken off.
QStringList Fields(const QString& line) {
    QStringList fields{QString()};
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar ch = line[i];
        if (ch == u'"' && quoted && i + 1 < line.size() && line[i + 1] == u'"') {
            fields.back() += ch;
            ++i;
        } else if (ch == u'"') {
            quoted = !quoted;
        } else if (ch == u',' && !quoted) {
            fields.push_back(QString());
        } else {
            fields.back() += ch;
        }
    }
    return fields;
}

// A field of the JSON export as the CSV would write it: null is empty; a
// number is compared by its value, so it comes back as the CSV's text when
// they are equal.
QString AsCsv(const nlohmann::json& value, const QString& csv) {
    if (value.is_null()) return {};
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_number())
        return std::abs(csv.toDouble() - value.get<double>()) < 1e-9 ? csv : QString::fromStdString(value.dump());
    return QString::fromStdString(value.dump());
}

}  // namespace

class FleetColumnsTest : public QObject {
    Q_OBJECT

private slots:
    void everyColumnsHeaderSortAndExportsAgree();
};

// Four controllers whose values order them alike in every column (A, B, C,
// D), chosen so that where a column sorts by a key the text it shows would
// order them otherwise ("10" before "9", "100%" before "5%", "FAILED" before
// "ok", a name before the addresses). A waits; B succeeded; C failed at its
// verify; D was stopped during its write.
void FleetColumnsTest::everyColumnsHeaderSortAndExportsAgree() {
    const std::string a = "127.0.0.9";
    const std::string b = "127.0.0.10";
    const std::string c = "127.0.0.100";
    const std::string d = "ctl.example";
    FleetModel model;
    QVERIFY(model.Add(a, "1.0"));
    QVERIFY(model.Add(b, "1.2"));
    QVERIFY(model.Add(c, "1.4"));
    QVERIFY(model.Add(d, "2.0"));
    model.BeginRun({1, 2, 3});
    for (const auto& [address, percent] : {std::pair{b, 5}, std::pair{c, 40}, std::pair{d, 100}}) {
        model.Apply(At(address, Event::Begin));
        model.Apply(Progress(address, percent));
    }
    Event ran = At(b, Event::StepEnd);
    ran.Step = StepId::Run;
    ran.Ok = true;
    model.Apply(ran);
    update::ControllerResult ok = Result(b, 2, 2.5);
    ok.Ok = true;
    ok.Changed = true;
    model.Finish(ok);
    update::ControllerResult failed = Result(c, 9, 9.5);
    failed.FailedStep = StepId::Verify;
    failed.Reason = "controller's CRC differs, \"twice\"";  // quoted in the CSV
    model.Finish(failed);
    update::ControllerResult stopped = Result(d, 10, 10.25);
    stopped.Interrupted = true;
    stopped.FailedStep = StepId::Write;
    stopped.Reason = "interrupted during write";
    model.Finish(stopped);
    const std::map<std::string, int> rank{{a, 0}, {b, 1}, {c, 2}, {d, 3}};
    for (const auto& [address, at] : rank)
        model.SetLastFirmware(model.Find(address), QStringLiteral("%1.hex 2026-12-16 10:00").arg(QChar(u'a' + at)));
    const ReportFacts facts{QStringLiteral("/firmware/app.hex"), 1708, QStringLiteral("bootload 2.0.0.1"),
                            QStringLiteral("2026-12-16T10:41:07+01:00")};

    // The table's columns as the README names them.
    QStringList headers;
    for (int at = 0; at < model.columnCount(); ++at) headers << model.headerData(at, Qt::Horizontal).toString();
    QCOMPARE(headers,
             (QStringList{QStringLiteral("address"), QStringLiteral("version"), QStringLiteral("step"),
                          QStringLiteral("progress"), QStringLiteral("result"), QStringLiteral("reason"),
                          QStringLiteral("attempts"), QStringLiteral("seconds"), QStringLiteral("last firmware")}));
    QCOMPARE(model.columnCount(), static_cast<int>(FleetColumns().size()));
    int inCsv = 0;
    for (const FleetColumn& column : FleetColumns()) {
        const QString header = QString::fromLatin1(column.Header);
        const int at = column.Id;
        QCOMPARE(at, static_cast<int>(&column - FleetColumns().data()));
        QCOMPARE(model.headerData(at, Qt::Horizontal).toString(), header);

        // Both ways, each from the other's order: A to D, or D to A. Rows
        // that show the same in the column may stand either way round.
        for (const Qt::SortOrder order : {Qt::DescendingOrder, Qt::AscendingOrder}) {
            model.sort(at, order);
            for (int row = 0; row + 1 < model.rowCount(); ++row) {
                const int here = rank.at(model.Row(row).Result.Address);
                const int next = rank.at(model.Row(row + 1).Result.Address);
                const bool tie = model.index(row, at).data().toString() == model.index(row + 1, at).data().toString();
                QVERIFY2(tie || (order == Qt::AscendingOrder ? here < next : here > next),
                         qPrintable(header + u' ' + QString::number(row)));
            }
        }

        // The exports: a line and an object per controller with a result, in the table's order.
        const QStringList csv = FleetCsv(model, facts).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        const auto json = nlohmann::json::parse(FleetJson(model, facts).toStdString());
        QCOMPARE(csv.size(), 4);
        QCOMPARE(json["controllers"].size(), std::size_t{3});
        if (column.CsvAt >= 0) {
            ++inCsv;
            QCOMPARE(Fields(csv[0]).value(column.CsvAt), header);
        }
        for (int row = 1; row < model.rowCount(); ++row) {
            const FleetModel::ControllerRow& r = model.Row(row);
            const QString where = header + u' ' + QString::fromStdString(r.Result.Address);
            QVERIFY2(r.HasResult, qPrintable(where));
            const QStringList fields = Fields(csv[row]);
            QCOMPARE(fields.value(0), QString::fromStdString(r.Result.Address));
            const auto& object = json["controllers"][static_cast<std::size_t>(row - 1)];
            QCOMPARE(object["address"].get<std::string>(), r.Result.Address);
            const QString field = column.CsvAt >= 0 ? fields.value(column.CsvAt) : QString();
            if (column.CsvAt >= 0) QCOMPARE(field, column.Csv(r));
            if (column.JsonKey == nullptr) continue;
            QVERIFY2(object.contains(column.JsonKey), qPrintable(where));
            if (column.Json != nullptr)
                QVERIFY2(object[column.JsonKey] == nlohmann::json(column.Json(r)), qPrintable(where));
            // The CSV writes the table's FAILED where the summary says failed.
            if (column.CsvAt >= 0) QCOMPARE(AsCsv(object[column.JsonKey], field).toLower(), field.toLower());
        }
    }
    // Every field of a CSV line before the run's own four is a column's.
    QCOMPARE(inCsv + 4, static_cast<int>(Fields(FleetCsv(model, facts).section(QStringLiteral("\r\n"), 0, 0)).size()));
}

QTEST_MAIN(FleetColumnsTest)
#include "FleetColumnsTest.moc"
