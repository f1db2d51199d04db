// The panes of the window's status bar: the program's file version, the
// progress of the write and a clock.
#pragma once

#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <cstdint>

namespace bootload {

// A bar with the percentage written on it, driven by a total and a count of
// parts done.
class ProgressStatusPane : public QWidget {
    Q_OBJECT

public:
    explicit ProgressStatusPane(QWidget* parent = nullptr);

    std::int32_t TotalParts() const noexcept { return FTotalParts; }
    // A new total starts over at 0 parts and 0 percent; the same total again
    // changes nothing.
    void SetTotalParts(std::int32_t value);

    std::int32_t PartsComplete() const noexcept { return FPartsComplete; }
    // Clamped to the total. With a total other than 0 the percentage follows
    // (rounded to the nearest whole number, halves up) and a change of it is
    // drawn at once; with a total of 0 the percentage stays as it was.
    void SetPartsComplete(std::int32_t value);

    int Percent() const noexcept { return FPercent; }
    QString PercentText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::int32_t FTotalParts = 0;
    std::int32_t FPartsComplete = 0;
    int FPercent = 0;
};

// The current local date and time in the log's time-stamp form, looked at
// every 500 ms and redrawn only when the text changes.
class ClockStatusPane : public QLabel {
    Q_OBJECT

public:
    static constexpr int RefreshMs = 500;
    explicit ClockStatusPane(QWidget* parent = nullptr);
    void Refresh();

private:
    QTimer FTimer;
};

}  // namespace bootload
