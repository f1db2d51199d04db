// The progress pane of the status bar: its total, share and percentage, and
// the write's progress events reaching it through the window.
#include <QTest>

#include "tests/window/WindowFixture.h"
#include "tests/window/WindowSuites.h"
#include "window/StatusPanes.h"

namespace bootload::testing {

class StatusPanesTest : public WindowFixture {
    Q_OBJECT

private slots:
    void progressPane_data();
    void progressPane();
    void progressAtLastLine_data();
    void progressAtLastLine();
};

void StatusPanesTest::progressPane_data() {
    // Operations "T<n>" (set the total) and "P<n>" (set parts complete), then
    // the total, parts complete and percentage expected.
    QTest::addColumn<QString>("ops");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("parts");
    QTest::addColumn<int>("percent");
    QTest::newRow("start") << "" << 0 << 0 << 0;
    QTest::newRow("share") << "T10 P3" << 10 << 3 << 30;
    QTest::newRow("same total changes nothing") << "T10 P3 T10" << 10 << 3 << 30;
    QTest::newRow("new total starts over") << "T10 P3 T20" << 20 << 0 << 0;
    QTest::newRow("clamped to the total") << "T10 P15" << 10 << 10 << 100;
    QTest::newRow("rounded down") << "T3 P1" << 3 << 1 << 33;
    QTest::newRow("rounded up") << "T3 P2" << 3 << 2 << 67;
    QTest::newRow("half rounds up") << "T8 P1" << 8 << 1 << 13;
    QTest::newRow("no total") << "P5" << 0 << 0 << 0;
    QTest::newRow("back to 0") << "T42 P34 P0" << 42 << 0 << 0;
    QTest::newRow("last line of one") << "T1 P0 P1" << 1 << 1 << 100;
    QTest::newRow("last line of many") << "T42 P0 P34 P42" << 42 << 42 << 100;
    QTest::newRow("one short of many") << "T16389 P16388" << 16389 << 16388 << 100;
    QTest::newRow("largest total") << "T2147483647 P2147483647" << 2147483647 << 2147483647 << 100;
}

void StatusPanesTest::progressPane() {
    QFETCH(QString, ops);
    QFETCH(int, total);
    QFETCH(int, parts);
    QFETCH(int, percent);
    ProgressStatusPane pane;
    pane.resize(396, 19);
    pane.show();
    for (const QString& op : ops.split(u' ', Qt::SkipEmptyParts)) {
        const int n = op.mid(1).toInt();
        if (op.front() == u'T')
            pane.SetTotalParts(n);
        else
            pane.SetPartsComplete(n);
    }
    QCOMPARE(pane.TotalParts(), total);
    QCOMPARE(pane.PartsComplete(), parts);
    QCOMPARE(pane.Percent(), percent);
    QCOMPARE(pane.PercentText(), QStringLiteral("%1%").arg(percent));
}

// The write's progress events reach the pane through the window: the event
// for the last line of the file shows 100 %.
void StatusPanesTest::progressAtLastLine_data() {
    QTest::addColumn<int>("lines");
    QTest::newRow("one packet") << 3;
    QTest::newRow("three packets") << 42;
}

void StatusPanesTest::progressAtLastLine() {
    QFETCH(int, lines);
    Open();
    QVERIFY(MyUDP != nullptr && MyUDP->OnPress);
    auto* progress = Get<ProgressStatusPane>("ProgressStatus");
    progress->SetTotalParts(lines);
    MyUDP->OnPress(0, "");
    QCOMPARE(progress->Percent(), 0);
    MyUDP->OnPress(lines, "");
    QCOMPARE(progress->PartsComplete(), lines);
    QCOMPARE(progress->Percent(), 100);
    QCOMPARE(progress->PercentText(), QStringLiteral("100%"));
}

std::unique_ptr<QObject> NewStatusPanesTest() { return std::make_unique<StatusPanesTest>(); }

}  // namespace bootload::testing

#include "StatusPanesTest.moc"
