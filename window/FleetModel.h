// The fleet window's table: one row per controller with its address,
// bootloader version, the step it is at, the write's progress, the result,
// the reason of a failure, the attempts, the seconds it took, and the last
// firmware the history knows it to hold. What each column shows and how it
// sorts is the table of window/FleetColumns.h.
#pragma once

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QString>
#include <string>
#include <unordered_map>
#include <vector>

#include "update/Events.h"

namespace bootload {

class FleetModel : public QAbstractTableModel {
    Q_OBJECT

public:
    // The columns, each with its entry in window/FleetColumns.cpp, in this order.
    enum Column {
        ColAddress,
        ColVersion,
        ColStep,
        ColProgress,
        ColResult,
        ColReason,
        ColAttempts,
        ColSeconds,
        ColLastFirmware,
        ColCount
    };
    enum RowState { Waiting, Running, Succeeded, Failed, Interrupted };

    struct ControllerRow {
        // Address always; Attempts as the passes begin; the rest once the run is over.
        update::ControllerResult Result;
        RowState State = Waiting;
        QString Step;         // the step in flight or the last one done
        int Percent = -1;     // the write's share; -1: none yet
        QElapsedTimer Clock;  // since the controller's turn began
        bool HasResult = false;
        QString LastFirmware;  // "app.hex 2026-12-16 10:41" from the history; kept over a run
    };

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Orders the rows by a column (by its sort key: addresses by their
    // numbers, figures by their value); the selection follows its rows.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // Adds a controller unless the same one is listed already (false then).
    bool Add(const std::string& address, const std::string& version = {});
    void RemoveRows(std::vector<int> rows);
    const ControllerRow& Row(int row) const { return FRows.at(static_cast<std::size_t>(row)); }
    int Find(const std::string& address) const;

    void SetLastFirmware(int row, const QString& text);

    // A run begins for these rows: their step, progress and result are cleared.
    void BeginRun(const std::vector<int>& rows);
    void Apply(const update::Event& e);
    void Finish(const update::ControllerResult& r);
    // Rows still waiting or running once the run is over (none normally).
    void SettleUnfinished();

    // The results of the rows that have one, in the table's order.
    std::vector<update::ControllerResult> Results() const;
    // "12 of 14 succeeded, 2 failed" (", 3 interrupted" when any were); empty before a run.
    QString SummaryLine() const;

    // The seconds of rows in flight move on.
    void Tick();

private:
    void RowChanged(int row);
    void Reindex();
    std::vector<ControllerRow> FRows;
    std::unordered_map<std::string, int> FIndex;  // a controller's canonical form -> its row
};

// The result column's word for a state.
QString StateText(FleetModel::RowState state);
// The result column's text of a row: its state's, or "current" for a
// controller that was found to hold the file already.
QString ResultText(const FleetModel::ControllerRow& row);

}  // namespace bootload
