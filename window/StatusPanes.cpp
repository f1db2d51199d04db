/*
 * Implements a progress bar and a clock for the status bar. The progress pane turns a total and a
 * count into a whole percentage and repaints when that changes; the total has to be set first,
 * because the count is clamped to it. The clock pane polls the time with its own timer.
 */
#include "window/StatusPanes.h"

#include <QDateTime>
#include <QPainter>
#include <algorithm>

#include "window/TimeStamp.h"

namespace bootload {

ProgressStatusPane::ProgressStatusPane(QWidget* parent) : QWidget(parent) {}

void ProgressStatusPane::SetTotalParts(std::int32_t value) {
    value = std::max<std::int32_t>(value, 0);
    if (value == FTotalParts) return;
    FTotalParts = value;
    FPartsComplete = 0;
    FPercent = 0;
    // repaint() draws immediately, without waiting for the event loop, so progress shows even
    // during a long operation on the main thread.
    repaint();
}

void ProgressStatusPane::SetPartsComplete(std::int32_t value) {
    value = std::clamp<std::int32_t>(value, 0, FTotalParts);
    if (value == FPartsComplete) return;
    FPartsComplete = value;
    if (FTotalParts == 0) return;
    const std::int64_t total = FTotalParts;
    // Adding half the divisor rounds halves up: 1 of 8 parts gives (200 + 8) / 16 = 13. The 64-bit
    // arithmetic keeps value * 200 from overflowing above some 10.7 million parts.
    const int percent = static_cast<int>((static_cast<std::int64_t>(value) * 200 + total) / (2 * total));
    if (percent == FPercent) return;
    FPercent = percent;
    repaint();
}

QString ProgressStatusPane::PercentText() const { return QStringLiteral("%1%").arg(FPercent); }

void ProgressStatusPane::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect box = rect().adjusted(2, 2, -2, -2);
    p.fillRect(box, palette().base());
    p.setPen(palette().mid().color());
    p.drawRect(box.adjusted(0, 0, -1, -1));
    const QRect inner = box.adjusted(1, 1, -1, -1);
    QRect bar = inner;
    bar.setWidth(inner.width() * FPercent / 100);
    p.fillRect(bar, palette().highlight());
    // The percentage in the text colour over the empty part and in the
    // highlighted text colour over the bar.
    const QString text = PercentText();
    p.setPen(palette().text().color());
    p.drawText(inner, Qt::AlignCenter, text);
    // Clipped to the bar, the second drawing recolours just the part of the text that lies over
    // it.
    p.setClipRect(bar);
    p.setPen(palette().highlightedText().color());
    p.drawText(inner, Qt::AlignCenter, text);
}

ClockStatusPane::ClockStatusPane(QWidget* parent) : QLabel(parent) {
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setIndent(4);
    // Fills in the time at once; the timer's first tick comes only after a full interval.
    Refresh();
    FTimer.setInterval(RefreshMs);
    connect(&FTimer, &QTimer::timeout, this, &ClockStatusPane::Refresh);
    FTimer.start();
}

void ClockStatusPane::Refresh() {
    const QString now = TimeStampText(QDateTime::currentDateTime());
    if (now != text()) setText(now);
}

}  // namespace bootload
