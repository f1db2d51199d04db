/*
 * Keeps the log lines with their controllers' addresses in FEntries and shows those that pass the
 * filter in a read-only text view. A new line is appended to the view directly; toggling the check
 * box, or changing the selection while it is checked, rebuilds the view from FEntries, so lines
 * hidden earlier come back.
 */
#include "window/FleetLog.h"

#include <QDateTime>
#include <QVBoxLayout>

#include "window/TimeStamp.h"

namespace bootload {

FleetLog::FleetLog(QWidget* parent)
    : QWidget(parent),
      FView(new QPlainTextEdit(this)),
      FOnlySelected(new QCheckBox(QStringLiteral("Only the selected controller"), this)) {
    FView->setReadOnly(true);
    FView->setObjectName(QStringLiteral("fleetLog"));
    FView->setLineWrapMode(QPlainTextEdit::NoWrap);
    FOnlySelected->setObjectName(QStringLiteral("onlySelected"));
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(FOnlySelected);
    box->addWidget(FView);
    connect(FOnlySelected, &QCheckBox::toggled, this, [this] { Refill(); });
}

void FleetLog::Add(const update::Event& e) {
    std::vector<std::string> texts;
    if (e.Kind == update::Event::Line || e.Kind == update::Event::StepEnd || e.Kind == update::Event::Retry)
        texts.push_back(e.Text);
    // A failed step can give two entries, its text and then its reason, under the same address and
    // time.
    if (e.Kind == update::Event::StepEnd && !e.Ok && !e.Reason.empty()) texts.push_back(e.Reason);
    if (texts.empty()) return;
    const QString address = QString::fromStdString(e.Controller);
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(e.Time.time_since_epoch()).count());
    const QString head = address + u' ' + TimeStampText(when) + u' ';
    for (const std::string& text : texts) {
        Entry entry{address, head + QString::fromStdString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))};
        // The view gets its line before the entry is moved into FEntries and its text is gone.
        if (Shows(entry)) FView->appendPlainText(entry.Line);
        FEntries.push_back(std::move(entry));
    }
}

void FleetLog::AddWarning(const QString& text) {
    Entry entry{{}, TimeStampText(QDateTime::currentDateTime()) + u' ' + text};
    FView->appendPlainText(entry.Line);
    FEntries.push_back(std::move(entry));
}

void FleetLog::SetSelected(const QString& address) {
    // While the box is off the selection is only remembered, for the next toggle.
    if (address == FSelected) return;
    FSelected = address;
    if (FOnlySelected->isChecked()) Refill();
}

bool FleetLog::Shows(const Entry& entry) const {
    // With the box on and nothing selected, only the entries without an address remain.
    return !FOnlySelected->isChecked() || entry.Address.isEmpty() || entry.Address == FSelected;
}

void FleetLog::Refill() {
    QStringList lines;
    for (const Entry& entry : FEntries)
        if (Shows(entry)) lines.push_back(entry.Line);
    FView->setPlainText(lines.join(u'\n'));
}

}  // namespace bootload
