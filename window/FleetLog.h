// The fleet window's log pane: every controller's time-stamped bilingual
// lines, each prefixed by the controller's address, or only those of one
// controller when narrowed to it.
#pragma once

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QString>
#include <QWidget>
#include <vector>

#include "update/Events.h"

namespace bootload {

class FleetLog : public QWidget {
public:
    explicit FleetLog(QWidget* parent = nullptr);

    // The lines an event puts into the log: a report, a step's line (and,
    // when it failed, its reason), a retry.
    void Add(const update::Event& e);
    // A line of the window's own, time-stamped, of no controller (shown
    // also when narrowed to one).
    void AddWarning(const QString& text);
    // The controller the pane is narrowed to when "only the selected" is on;
    // empty: none selected.
    void SetSelected(const QString& address);
    // What the pane shows.
    QString Text() const { return FView->toPlainText(); }
    QCheckBox* OnlySelected() const { return FOnlySelected; }

private:
    struct Entry {
        QString Address;
        QString Line;  // the whole line, address first
    };
    bool Shows(const Entry& entry) const;
    void Refill();

    std::vector<Entry> FEntries;
    QString FSelected;
    QPlainTextEdit* FView;
    QCheckBox* FOnlySelected;
};

}  // namespace bootload
