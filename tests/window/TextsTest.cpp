// The window's texts: the account line from the settings, the time stamps in
// front of log lines whatever the locale, and the error box's full stop.
#include <QLabel>
#include <QLocale>
#include <QSettings>
#include <QTest>

#include "tests/window/WindowFixture.h"
#include "tests/window/WindowSuites.h"
#include "window/TimeStamp.h"
#include "window/ULoadFrm.h"

namespace bootload::testing {

// Checks three pieces of text the window shows, each as a table-driven test: Qt Test runs a slot
// once for every row its `_data` partner adds, and QFETCH picks up the columns by name and type,
// so both must agree. The account test goes through stored settings and an opened window, so it
// writes the settings first and clears them afterwards. The other two call the formatting
// functions directly, with the locale or the message passed in, and need no window.
class TextsTest : public WindowFixture {
    Q_OBJECT

private slots:
    void accountLabel_data();
    void accountLabel();
    void timeStamp_data();
    void timeStamp();
    void errorBoxText_data();
    void errorBoxText();
};

void TextsTest::accountLabel_data() {
    QTest::addColumn<QString>("account");  // empty: not in the settings
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("expected");
    QTest::newRow("defaults") << ""
                              << ""
                              << U("A.浏览器登录控制器IP，账号admin 密码135792 建议用chrome或者IE。\n   Login "
                                   "controller's IP using Chrome or IE, account:admin, password:135792 .");
    // Each stored value must turn up twice, in the Chinese half of the label and in the English
    // one.
    QTest::newRow("from settings") << "ops"
                                   << "s3cret"
                                   << U("A.浏览器登录控制器IP，账号ops 密码s3cret 建议用chrome或者IE。\n   Login "
                                        "controller's IP using Chrome or IE, account:ops, password:s3cret .");
}

void TextsTest::accountLabel() {
    QFETCH(QString, account);
    QFETCH(QString, password);
    QFETCH(QString, expected);
    {
        // Clearing first keeps a row independent of whatever was stored before. The block destroys
        // the QSettings object, which writes out pending changes, before the window opens.
        QSettings settings(QStringLiteral("bootload"), QStringLiteral("bootload-gui"));
        settings.clear();
        if (!account.isEmpty()) settings.setValue(QStringLiteral("controller/account"), account);
        if (!password.isEmpty()) settings.setValue(QStringLiteral("controller/password"), password);
    }
    Open();
    QCOMPARE(Get<QLabel>("RzLabel4")->text(), expected);
    QSettings(QStringLiteral("bootload"), QStringLiteral("bootload-gui")).clear();
}

void TextsTest::timeStamp_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QString>("expected");
    // A one-digit day and month make padding and field order visible: 5 Mar, 3/5/24 and 05.03.24
    // are all this date.
    const QDate day(2024, 3, 5);
    QTest::newRow("midnight: date only") << "C" << QDateTime(day, QTime(0, 0)) << "5 Mar 2024";
    // Milliseconds don't count: 00:00:00.999 still drops the time, while 00:00:01 shows it.
    QTest::newRow("within the second 00:00:00") << "C" << QDateTime(day, QTime(0, 0, 0, 999)) << "5 Mar 2024";
    QTest::newRow("one second past midnight") << "C" << QDateTime(day, QTime(0, 0, 1)) << "5 Mar 2024 00:00:01";
    QTest::newRow("afternoon") << "C" << QDateTime(day, QTime(13, 7, 9)) << "5 Mar 2024 13:07:09";
    QTest::newRow("en_US") << "en_US" << QDateTime(day, QTime(13, 7, 9)) << "3/5/24 1:07:09 PM";
    QTest::newRow("de_DE") << "de_DE" << QDateTime(day, QTime(13, 7, 9)) << "05.03.24 13:07:09";
    QTest::newRow("zh_CN") << "zh_CN" << QDateTime(day, QTime(13, 7, 9)) << U("2024/3/5 13:07:09");
}

void TextsTest::timeStamp() {
    QFETCH(QString, locale);
    QFETCH(QDateTime, when);
    QFETCH(QString, expected);
    QCOMPARE(TimeStampText(when, QLocale(locale)), expected);
    // Whatever the locale, the time carries no zone.
    const QString format = LongTimeFormat(QLocale(locale));
    // In Qt's time formats a lowercase t stands for the time zone, which a locale's long format
    // often includes.
    QVERIFY2(!format.contains(u't'), qPrintable(format));
}

// A full stop is added when the last character's code lies above that of the full stop (0x2E). So
// "/" (0x2F) gets one, "!" (0x21) and the full stop itself don't, and an empty message stays
// empty.
void TextsTest::errorBoxText_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "Host not found"
                            << "Host not found.";
    QTest::newRow("full stop") << "already in use."
                               << "already in use.";
    QTest::newRow("below the full stop") << "what?!"
                                         << "what?!";
    QTest::newRow("slash, just above") << "C:/fw/"
                                       << "C:/fw/.";
    QTest::newRow("quote") << "''$G1'' is not a valid integer value"
                           << "''$G1'' is not a valid integer value.";
    QTest::newRow("Chinese") << U("失败") << U("失败.");
    QTest::newRow("empty") << ""
                           << "";
}

void TextsTest::errorBoxText() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(ErrorBoxText(message), shown);
}

std::unique_ptr<QObject> NewTextsTest() { return std::make_unique<TextsTest>(); }

}  // namespace bootload::testing

#include "TextsTest.moc"
