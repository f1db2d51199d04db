/*
 * Holds the controllers' rows for the table views and keeps them current during a run. Rows are
 * found by canonical address through FIndex, which has to be rebuilt whenever rows change places.
 * BeginRun clears the chosen rows, Apply follows the events, Finish stores a controller's result,
 * and SettleUnfinished resets the rows that never got one. Results and SummaryLine count only rows
 * that have a result.
 */
#include "window/FleetModel.h"

#include <QColor>
#include <algorithm>

#include "update/Targets.h"
#include "window/FleetColumns.h"

namespace bootload {

namespace {

// An address that has no canonical form is its own key, so it matches only when spelled the same.
std::string Key(const std::string& address) { return update::CanonicalHost(address).value_or(address); }

}  // namespace

QString StateText(FleetModel::RowState state) {
    switch (state) {
        case FleetModel::Waiting:
            return {};
        case FleetModel::Running:
            return QStringLiteral("running");
        case FleetModel::Succeeded:
            return QStringLiteral("ok");
        case FleetModel::Failed:
            return QStringLiteral("FAILED");
        case FleetModel::Interrupted:
            return QStringLiteral("interrupted");
    }
    return {};
}

QString ResultText(const FleetModel::ControllerRow& row) {
    return row.State == FleetModel::Succeeded && row.Result.Current ? QStringLiteral("current") : StateText(row.State);
}

int FleetModel::rowCount(const QModelIndex& parent) const {
    // Rows have no children, so a valid parent has to yield 0.
    return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int FleetModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColCount; }

QVariant FleetModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColCount) return {};
    return QString::fromLatin1(FleetColumns()[static_cast<std::size_t>(section)].Header);
}

QVariant FleetModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= ColCount) return {};
    const ControllerRow& r = FRows[static_cast<std::size_t>(index.row())];
    const FleetColumn& column = FleetColumns()[static_cast<std::size_t>(index.column())];
    // The bare number for the progress column, -1 while there is none; the display role gives the
    // column's text instead.
    if (role == Qt::UserRole && index.column() == ColProgress) return r.Percent;
    // A failed row stands out; an interrupted one less so.
    if (role == Qt::BackgroundRole && r.State == Failed) return QColor(255, 214, 214);
    if (role == Qt::BackgroundRole && r.State == Interrupted) return QColor(255, 240, 200);
    if (role == Qt::ForegroundRole && r.State == Failed && index.column() == ColResult) return QColor(160, 0, 0);
    if (role == Qt::TextAlignmentRole && column.Align) return QVariant::fromValue(column.Align);
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    return column.Shown(r);
}

// Sorts a list of row numbers first and moves the rows afterwards, because the old places are
// needed to carry the persistent indexes, and with them the selection, to the new ones.
void FleetModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= ColCount) return;
    const FleetColumn& sorting = FleetColumns()[static_cast<std::size_t>(column)];
    // Has to come before any row moves: views take this signal as the moment to save what they
    // hold by index.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<std::size_t> by(FRows.size());
    for (std::size_t i = 0; i < by.size(); ++i) by[i] = i;
    const auto text = [&](std::size_t row) { return sorting.Shown(FRows[row]).toString().toLower(); };
    const auto less = [&](std::size_t a, std::size_t b) {
        const QPartialOrdering c = sorting.SortKey != nullptr
                                       ? QVariant::compare(sorting.SortKey(FRows[a]), sorting.SortKey(FRows[b]))
                                       : QVariant::compare(text(a), text(b));
        // The order is left out here on purpose: rows of one key run from A to Z in a descending
        // sort too.
        if (c == QPartialOrdering::Equivalent && sorting.TiesByText) return text(a) < text(b);
        // Descending turns the test round instead of reversing the result, so equal rows keep
        // their earlier order both ways. Keys that cannot be compared count as equal.
        return order == Qt::AscendingOrder ? c == QPartialOrdering::Less : c == QPartialOrdering::Greater;
    };
    std::stable_sort(by.begin(), by.end(), less);
    std::vector<ControllerRow> sorted;
    sorted.reserve(FRows.size());
    std::vector<int> newRow(FRows.size());
    // by gives the old row for a new place, newRow the new place for an old row: by {2, 0, 1}
    // makes newRow {1, 2, 0}.
    for (std::size_t k = 0; k < by.size(); ++k) {
        newRow[by[k]] = static_cast<int>(k);
        sorted.push_back(std::move(FRows[by[k]]));
    }
    FRows = std::move(sorted);
    // The numbers in FIndex are the old places until this is done.
    Reindex();
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    for (const QModelIndex& i : before) after.push_back(index(newRow[static_cast<std::size_t>(i.row())], i.column()));
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

bool FleetModel::Add(const std::string& address, const std::string& version) {
    // A controller already listed keeps its row and the spelling of its address; only a version
    // that is not empty replaces the one shown.
    if (const int at = Find(address); at >= 0) {
        if (!version.empty()) {
            FRows[static_cast<std::size_t>(at)].Result.Version = version;
            RowChanged(at);
        }
        return false;
    }
    // New rows go to the end, so the numbers already in FIndex stay right.
    const int row = rowCount();
    beginInsertRows({}, row, row);
    ControllerRow r;
    r.Result.Address = address;
    r.Result.Version = version;
    FRows.push_back(std::move(r));
    FIndex.emplace(Key(address), row);
    endInsertRows();
    return true;
}

void FleetModel::RemoveRows(std::vector<int> rows) {
    // Highest first, so that a removal does not shift the rows still to be removed; sorting also
    // brings duplicates together for unique. {1, 3, 3} becomes {3, 1}.
    std::sort(rows.rbegin(), rows.rend());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (const int row : rows) {
        if (row < 0 || row >= rowCount()) continue;
        beginRemoveRows({}, row, row);
        FRows.erase(FRows.begin() + row);
        // Done before endRemoveRows, so that a slot answering its signal already finds the shifted
        // rows.
        Reindex();
        endRemoveRows();
    }
}

void FleetModel::Reindex() {
    FIndex.clear();
    for (std::size_t i = 0; i < FRows.size(); ++i) FIndex.emplace(Key(FRows[i].Result.Address), static_cast<int>(i));
}

int FleetModel::Find(const std::string& address) const {
    const auto it = FIndex.find(Key(address));
    return it == FIndex.end() ? -1 : it->second;
}

void FleetModel::SetLastFirmware(int row, const QString& text) {
    // A negative row becomes a huge index here, so at throws for it as for one past the end.
    ControllerRow& r = FRows.at(static_cast<std::size_t>(row));
    if (r.LastFirmware == text) return;
    r.LastFirmware = text;
    const QModelIndex at = index(row, ColLastFirmware);
    emit dataChanged(at, at);
}

void FleetModel::BeginRun(const std::vector<int>& rows) {
    for (const int row : rows) {
        ControllerRow& r = FRows.at(static_cast<std::size_t>(row));
        // Only address, version and last firmware survive. HasResult falls back to false, which
        // takes the row out of Results and SummaryLine until Finish.
        update::ControllerResult fresh;
        fresh.Address = r.Result.Address;
        fresh.Version = r.Result.Version;
        QString last = std::move(r.LastFirmware);
        r = ControllerRow{};
        r.Result = fresh;
        r.LastFirmware = std::move(last);
        RowChanged(row);
    }
}

void FleetModel::Apply(const update::Event& e) {
    const int row = Find(e.Controller);
    if (row < 0) return;
    ControllerRow& r = FRows[static_cast<std::size_t>(row)];
    switch (e.Kind) {
        case update::Event::Begin:
            r.State = Running;
            r.Result.Attempts = 1;
            r.Clock.start();
            break;
        case update::Event::StepEnd:
            r.Step = QString::fromLatin1(update::StepName(e.Step));
            // Not every step reports a version; an empty one must not wipe out the one known.
            if (!e.Version.empty()) r.Result.Version = e.Version;
            break;
        case update::Event::Progress:
            r.Step = QStringLiteral("write");
            r.Percent = e.Percent();
            break;
        case update::Event::Retry:
            r.Result.Attempts = e.Attempt;
            break;
        default:
            // The other kinds change no cell, so the views are not told.
            return;
    }
    RowChanged(row);
}

void FleetModel::Finish(const update::ControllerResult& result) {
    const int row = Find(result.Address);
    if (row < 0) return;
    ControllerRow& r = FRows[static_cast<std::size_t>(row)];
    // Has to be taken before the result is replaced: a result without a version keeps the one the
    // row had.
    const std::string version = result.Version.empty() ? r.Result.Version : result.Version;
    r.Result = result;
    r.Result.Version = version;
    r.HasResult = true;
    // Ok is asked first, then Interrupted; what is neither has failed.
    r.State = result.Ok ? Succeeded : result.Interrupted ? Interrupted : Failed;
    // An interrupted row keeps the step that its events last set.
    if (r.State != Interrupted && result.FailedStep) r.Step = QString::fromLatin1(update::StepName(*result.FailedStep));
    RowChanged(row);
}

void FleetModel::SettleUnfinished() {
    for (std::size_t i = 0; i < FRows.size(); ++i) {
        ControllerRow& r = FRows[i];
        if (r.State != Waiting && r.State != Running) continue;
        // Waiting has an empty text, so a row left running no longer claims to be. Rows with an
        // outcome were passed over above.
        r.State = Waiting;
        RowChanged(static_cast<int>(i));
    }
}

std::vector<update::ControllerResult> FleetModel::Results() const {
    std::vector<update::ControllerResult> out;
    for (const ControllerRow& r : FRows)
        if (r.HasResult) out.push_back(r.Result);
    return out;
}

QString FleetModel::SummaryLine() const {
    int done = 0;
    int ok = 0;
    int interrupted = 0;
    int current = 0;
    for (const ControllerRow& r : FRows) {
        if (!r.HasResult) continue;
        ++done;
        ok += r.State == Succeeded ? 1 : 0;
        current += r.State == Succeeded && r.Result.Current ? 1 : 0;
        interrupted += r.State == Interrupted ? 1 : 0;
    }
    if (done == 0) return {};
    QString line = QStringLiteral("%1 of %2 succeeded").arg(ok).arg(done);
    if (current > 0) line += QStringLiteral(" (%1 already current)").arg(current);
    // Failed is what remains: 14 done, 11 ok and 1 interrupted leave 2. The already current ones
    // are part of ok and are not subtracted again.
    line += QStringLiteral(", %1 failed").arg(done - ok - interrupted);
    if (interrupted > 0) line += QStringLiteral(", %1 interrupted").arg(interrupted);
    return line;
}

void FleetModel::Tick() {
    for (std::size_t i = 0; i < FRows.size(); ++i) {
        if (FRows[i].State != Running) continue;
        // No event arrives as time passes, so the cell is announced as changed to make the views
        // ask for it again.
        const QModelIndex at = index(static_cast<int>(i), ColSeconds);
        emit dataChanged(at, at);
    }
}

void FleetModel::RowChanged(int row) { emit dataChanged(index(row, 0), index(row, ColCount - 1)); }

}  // namespace bootload
