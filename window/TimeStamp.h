// Texts the window builds from the user's regional settings and from errors.
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace bootload {

// The locale's long time format without its time-zone part: Qt's long format
// ends in a zone ("HH:mm:ss t"); the log shows the time only.
QString LongTimeFormat(const QLocale& locale);

// The time stamp of a log line and of the clock: the short date, a blank and
// the long time. Within the second 00:00:00 only the date is shown.
QString TimeStampText(const QDateTime& when, const QLocale& locale = QLocale::system());

// The message of the standard error box: a full stop is added when the last
// character's code is above that of the full stop.
QString ErrorBoxText(const QString& message);

}  // namespace bootload
