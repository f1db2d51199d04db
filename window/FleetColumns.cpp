/*
 * Describes the fleet table as constant data: one entry per column, with functions that turn a row
 * into the text shown, the key to sort by and the value exported. An entry leaves out what does
 * not apply to it; progress and last firmware, for instance, have no CSV place and no JSON key.
 * Shown and exported values can differ for the same row, as with step, attempts and seconds. The
 * checks at the end tie the entries to FleetModel::Column, so the two must be changed together.
 */
#include "window/FleetColumns.h"

#include <iterator>

#include "platform/IPv4Address.h"

namespace bootload {

namespace {

using Row = FleetColumn::Row;

QString Text(const std::string& s) { return QString::fromStdString(s); }

constexpr Qt::Alignment Figure = Qt::AlignRight | Qt::AlignVCenter;

// The step a row failed at, as the exports give it; empty when none did.
QString FailedStep(const Row& row) {
    const update::ControllerResult& r = row.Result;
    // A row that failed without a recorded step gives empty text too; the test also guards the
    // dereference.
    return r.Ok || !r.FailedStep ? QString() : QString::fromLatin1(update::StepName(*r.FailedStep));
}

double SecondsSoFar(const Row& row) {
    // The final figure once there is a result, else the running clock (1500 ms gives 1.5). A row
    // that has not started gets -1.0, which as a sort key lies below every real time.
    return row.HasResult ? row.Result.Seconds : row.Clock.isValid() ? row.Clock.elapsed() / 1000.0 : -1.0;
}

// CsvAt is the place in a CSV line, not in the table: result has 2 and step 3, although step comes
// first here. Moving an entry therefore leaves the CSV order alone.
constexpr FleetColumn Columns[] = {
    {.Id = FleetModel::ColAddress,
     .Header = "address",
     .Width = 120,
     .Shown = [](const Row& r) { return QVariant(Text(r.Result.Address)); },
     .SortKey =
         [](const Row& r) {
             if (const auto a = ParseIPv4(r.Result.Address)) return QVariant::fromValue<qulonglong>(*a);
             return QVariant::fromValue<qulonglong>(1ULL << 32);  // names after the addresses
         },
     .TiesByText = true,
     .CsvAt = 0,
     .Csv = [](const Row& r) { return Text(r.Result.Address); },
     .JsonKey = "address"},
    {.Id = FleetModel::ColVersion,
     .Header = "version",
     .Width = 60,
     .Shown = [](const Row& r) { return QVariant(Text(r.Result.Version)); },
     .CsvAt = 1,
     .Csv = [](const Row& r) { return Text(r.Result.Version); },
     .JsonKey = "version"},
    // The step in flight or the last one done; the exports give the one that failed.
    {.Id = FleetModel::ColStep,
     .Header = "step",
     .Width = 60,
     .Shown = [](const Row& r) { return QVariant(r.Step); },
     .CsvAt = 3,
     .Csv = FailedStep,
     .JsonKey = "step"},
    {.Id = FleetModel::ColProgress,
     .Header = "progress",
     .Width = 130,
     .Shown = [](const Row& r) { return QVariant(r.Percent < 0 ? QString() : QString::number(r.Percent) + u'%'); },
     .SortKey = [](const Row& r) { return QVariant(r.Percent); }},
    {.Id = FleetModel::ColResult,
     .Header = "result",
     .Width = 80,
     .Shown = [](const Row& r) { return QVariant(ResultText(r)); },
     .SortKey = [](const Row& r) { return QVariant(static_cast<int>(r.State)); },
     .CsvAt = 2,
     .Csv = ResultText,
     .JsonKey = "result"},
    {.Id = FleetModel::ColReason,
     .Header = "reason",
     .Shown = [](const Row& r) { return QVariant(Text(r.Result.Reason)); },
     .CsvAt = 4,
     .Csv = [](const Row& r) { return Text(r.Result.Reason); },
     .JsonKey = "reason"},
    {.Id = FleetModel::ColAttempts,
     .Header = "attempts",
     .Width = 70,
     .Align = Figure,
     .Shown =
         [](const Row& r) { return QVariant(r.Result.Attempts > 0 ? QString::number(r.Result.Attempts) : QString()); },
     .SortKey = [](const Row& r) { return QVariant(r.Result.Attempts); },
     .CsvAt = 5,
     .Csv = [](const Row& r) { return QString::number(r.Result.Attempts); },
     .JsonKey = "attempts"},
    // Those of a row in flight move on (FleetModel::Tick).
    {.Id = FleetModel::ColSeconds,
     .Header = "seconds",
     .Width = 60,
     .Align = Figure,
     .Shown =
         [](const Row& r) {
             // Without a result, a time is shown only while the row is running with a started
             // clock; any other row gets an empty cell instead of the -1.0 that SecondsSoFar may
             // return.
             if (!r.HasResult && (r.State != FleetModel::Running || !r.Clock.isValid())) return QVariant();
             return QVariant(QString::number(SecondsSoFar(r), 'f', 1));
         },
     .SortKey = [](const Row& r) { return QVariant(SecondsSoFar(r)); },
     .CsvAt = 6,
     .Csv = [](const Row& r) { return QString::number(r.Result.Seconds, 'f', 3); },
     .JsonKey = "seconds"},
    {.Id = FleetModel::ColLastFirmware,
     .Header = "last firmware",
     .Width = 170,
     .Shown = [](const Row& r) { return QVariant(r.LastFirmware); }},
};

static_assert(std::size(Columns) == FleetModel::ColCount, "one entry per column of FleetModel::Column");
static_assert(
    [] {
        // Compares each Id with its index while compiling, so two swapped entries stop the build
        // even though their number is still right.
        for (std::size_t i = 0; i < std::size(Columns); ++i)
            if (Columns[i].Id != static_cast<FleetModel::Column>(i)) return false;
        return true;
    }(),
    "the entries in the order of FleetModel::Column");

}  // namespace

// The span points at the constant table, which lasts as long as the program, so a caller may keep
// it.
std::span<const FleetColumn> FleetColumns() { return Columns; }

}  // namespace bootload
