/*
 * Formats time stamps by the rules of a locale and completes error messages; the functions keep no
 * state, and TimeStampText takes its time pattern from LongTimeFormat.
 */
#include "window/TimeStamp.h"

namespace bootload {

QString LongTimeFormat(const QLocale& locale) {
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString out;
    bool quoted = false;
    for (const QChar c : format) {
        if (c == u'\'') {
            // Quote characters pass through, so literal text stays literal ('' is a quote).
            quoted = !quoted;
            out += c;
        } else if (!quoted && c == u't') {
            continue;  // the time-zone field
        } else {
            out += c;
        }
    }
    // Removes the blank that the dropped zone leaves behind: "HH:mm:ss t" becomes "HH:mm:ss".
    return out.simplified();
}

QString TimeStampText(const QDateTime& when, const QLocale& locale) {
    QString text = locale.toString(when.date(), QLocale::ShortFormat);
    const QTime t = when.time();
    if (t.hour() != 0 || t.minute() != 0 || t.second() != 0) {
        text += u' ';
        text += locale.toString(t, LongTimeFormat(locale));
    }
    return text;
}

QString ErrorBoxText(const QString& message) {
    // Letters and digits lie above the full stop, so "Failed" becomes "Failed."; "Done!" stays as
    // it is.
    if (!message.isEmpty() && message.back().unicode() > u'.') return message + u'.';
    return message;
}

}  // namespace bootload
