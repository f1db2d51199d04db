// The window as it opens: caption, size, place on the screen, the start state
// of its fields, buttons and panes, the keyboard focus order, and where each
// control sits with its text, font and colour.
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <cstdlib>

#include "tests/window/WindowFixture.h"
#include "tests/window/WindowSuites.h"
#include "update/StepLog.h"
#include "window/StatusPanes.h"
#include "window/TimeStamp.h"

namespace bootload::testing {

// Drives the opened form through Qt Test and compares what it finds with fixed expectations. The
// test slots get the form from the fixture's Open() and look controls up by object name. The
// layout check is table driven: Qt Test calls layout_data() first, then layout() once per row, and
// the row's tag doubles as the object name to find. The other two tests look at the form as a
// whole and at pixels actually drawn. The class lives only in this source file, so the moc output
// is included at its end, and NewLayoutTest() hands it out as a plain QObject.
class LayoutTest : public WindowFixture {
    Q_OBJECT

private slots:
    void startState();
    void layout_data();
    void layout();
    void disabledStepButtonsShowGreyText();
};

// The Tab walk comes last because it moves the focus; the checks on the initial focus and
// selection have to run before it.
void LayoutTest::startState() {
    TFormBootLoad& form = Open();
    QCOMPARE(form.windowTitle(), U(steplog::Title));
    QCOMPARE(form.size(), QSize(629, 537));
    // Equal minimum and maximum sizes mean the user cannot resize the window.
    QCOMPARE(form.minimumSize(), form.maximumSize());
    const Qt::WindowFlags flags = form.windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    const QPoint screenCentre = form.screen()->geometry().center();
    // Centres are whole pixels, so halving can round by one. The limit is on both axes together:
    // one pixel off horizontally passes, one off in each direction adds up to 2 and fails.
    QVERIFY2((form.frameGeometry().center() - screenCentre).manhattanLength() <= 1,
             qPrintable(QStringLiteral("window at %1,%2 on a screen centred at %3,%4")
                            .arg(form.frameGeometry().center().x())
                            .arg(form.frameGeometry().center().y())
                            .arg(screenCentre.x())
                            .arg(screenCentre.y())));

    QCOMPARE(Get<QLineEdit>("EditIP")->text(), QStringLiteral("192.168.0."));
    QCOMPARE(QApplication::focusWidget(), Get<QLineEdit>("EditIP"));
    // With the prefix selected, the first key typed would replace it instead of continuing the
    // address.
    QVERIFY(!Get<QLineEdit>("EditIP")->hasSelectedText());
    QCOMPARE(Get<QLineEdit>("EditPort")->text(), QStringLiteral("6234"));
    QVERIFY(Get<QLineEdit>("EditPort")->isReadOnly());
    QVERIFY(!Get<QLineEdit>("EditPort")->isEnabled());
    QVERIFY(Get<QLineEdit>("Editfile")->text().isEmpty());
    QVERIFY(!Button("ButtonVer")->isVisible());
    // The list comparison covers length and order, so an extra enabled button, such as one of
    // steps 3 to 6, fails here too.
    QCOMPARE(EnabledAll(), (QStringList{"ButtonConnect", "ButtonLoad", "ButtonReload", "ButtonClear", "ButtonExit"}));
    QVERIFY(Log().isEmpty());

    auto* progress = Get<ProgressStatusPane>("ProgressStatus");
    QCOMPARE(progress->TotalParts(), 0);
    QCOMPARE(progress->Percent(), 0);
    QCOMPARE(progress->PercentText(), QStringLiteral("0%"));
    QCOMPARE(Get<QLabel>("VersionInfoStatus1")->text(), QStringLiteral("2.0.0.1"));
    // Both sides are evaluated again on each try, so a label that is a tick behind the current
    // time can catch up before the timeout.
    QTRY_COMPARE(Get<QLabel>("ClockStatus1")->text(), TimeStampText(QDateTime::currentDateTime()));
    QCOMPARE(Button("ButtonProgram")->palette().color(QPalette::Button), QColor(245, 201, 223));

    // Keyboard focus order, skipping what is disabled or hidden.
    QStringList order;
    // Seven presses visit the other stops and the eighth must wrap round to EditIP. Each key goes
    // to whichever widget holds the focus at that moment, so a control that swallowed Tab would
    // show up as a repeated name; Memo followed by Editfile shows that the log pane lets Tab
    // through.
    for (int i = 0; i < 8; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(order, (QStringList{"ButtonConnect", "Memo", "Editfile", "ButtonLoad", "ButtonClear", "ButtonExit",
                                 "ButtonReload", "EditIP"}));
    // A QLineEdit normally selects its whole text when Tab brings the focus to it, so this is a
    // separate case from the check made at opening.
    QVERIFY(!Get<QLineEdit>("EditIP")->hasSelectedText());
}

namespace {

// The colour of a button's text as drawn: the darkest pixel inside its frame
// (the faces here are light, the text darker than any shading).
QColor DrawnTextColor(QWidget* button) {
    const QImage image = button->grab().toImage();
    // Starting from white means a picture with nothing darker gives white back.
    QRgb darkest = qRgb(255, 255, 255);
    // The bounds leave out the frame, which could be darker than the text. For a 121x39 image they
    // cover rows 9 to 28 and columns 15 to 104.
    for (int y = image.height() / 4; y < image.height() * 3 / 4; ++y)
        for (int x = image.width() / 8; x < image.width() * 7 / 8; ++x) {
            const QRgb p = image.pixel(x, y);
            // qGray weighs the channels as (11r + 16g + 5b) / 32. The step colour 142,73,62 comes
            // to 95 and the pink face 245,201,223 to 219, so text wins over face.
            if (qGray(p) < qGray(darkest)) darkest = p;
        }
    return QColor(darkest);
}

}  // namespace

// The write button keeps its light pink face, yet while disabled its text is
// greyed as the other step buttons' is: it must not look as if it could be
// pressed. (Its enabled text is the step colour, as theirs is.)
void LayoutTest::disabledStepButtonsShowGreyText() {
    Open();
    const QColor step(142, 73, 62);
    for (const char* name : {"ButtonErase", "ButtonProgram", "ButtonVerify", "ButtonRunApp"}) {
        QAbstractButton* button = Button(name);
        QVERIFY(!button->isEnabled());
        const QColor text = DrawnTextColor(button);
        // Sum of the three channel differences. A grey of 160,160,160 is 18 + 87 + 98 = 203 away
        // and passes the limit of 60; 150,80,70 is only 23 away and fails.
        const int fromStep = std::abs(text.red() - step.red()) + std::abs(text.green() - step.green()) +
                             std::abs(text.blue() - step.blue());
        QVERIFY2(fromStep > 60, qPrintable(QStringLiteral("%1 is disabled but its text is drawn in %2, the step colour")
                                               .arg(QString::fromLatin1(name), text.name())));
    }
    // Names the Disabled group explicitly, so the result does not depend on the state the button
    // is in.
    QCOMPARE(Button("ButtonProgram")->palette().color(QPalette::Disabled, QPalette::Button), QColor(245, 201, 223));
}

// Columns have to be declared before any row, and each row must stream its values in that same
// order and with matching types.
void LayoutTest::layout_data() {
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("pixelSize");  // 0: the window's font
    QTest::addColumn<bool>("bold");
    QTest::addColumn<QColor>("color");  // invalid: the default
    QTest::addColumn<bool>("rightAligned");
    // A default-constructed QColor is invalid, which layout() takes as the sign to skip the colour
    // check.
    const QColor none;
    const QColor step(142, 73, 62);
    const QColor purple(128, 0, 128);
    // Returns the row by reference so that the values streamed after the call land in the table's
    // own row.
    auto row = [](const char* name) -> QTestData& { return QTest::newRow(name); };
    // An empty parent stands for the form itself. With pixel size 0 neither size nor weight is
    // compared, so the bold value in such a row has no effect.
    row("RzPanel2") << "" << QRect(0, 0, 629, 135) << "" << 0 << false << none << false;
    row("RzLabel5") << "RzPanel2" << QRect(31, 53, 169, 32)
                    << U("B.选择升级-重新启动。\n   Select update and restart.  ") << 13 << false << purple << false;
    row("RzLabel6") << "RzPanel2" << QRect(31, 97, 446, 32)
                    << U("C.按顺序执行下面的6个步骤, 如果失败则重新从1开始。\n    Execute the following 6 steps one "
                         "by one, if fail then try again from step 1. ")
                    << 13 << false << purple << false;
    row("RzPanel1") << "" << QRect(7, 151, 494, 41) << "" << 0 << false << none << false;
    row("RzLabel2") << "RzPanel1" << QRect(47, 17, 46, 13) << U("地址(IP):") << 11 << false << none << true;
    row("EditIP") << "RzPanel1" << QRect(99, 14, 124, 21) << "192.168.0." << 11 << false << none << false;
    row("EditPort") << "RzPanel1" << QRect(229, 14, 53, 21) << "6234" << 11 << false << none << false;
    row("ButtonConnect") << "RzPanel1" << QRect(318, 0, 158, 39) << U("1.连接(Connect)") << 17 << true << step << false;
    row("ButtonVer") << "" << QRect(503, 151, 105, 39) << U("Bootloader版本") << 11 << false << none << false;
    // The box starts 2 pixels left of the window; what matters is its right edge, -2 + 102 - 1 =
    // 99, just short of Editfile at 106.
    row("RzLabel3") << "" << QRect(-2, 206, 102, 13) << U("固件文件(firmware):") << 11 << false << none << true;
    row("Editfile") << "" << QRect(106, 204, 377, 21) << "" << 11 << false << none << false;
    row("ButtonLoad") << "" << QRect(503, 200, 105, 28) << U("2.加载(Load)...") << 11 << true << step << false;
    row("ButtonReload") << "" << QRect(503, 230, 105, 28) << U("重新加载(Reload)") << 11 << false << none << false;
    row("RzLabel1") << "" << QRect(256, 229, 227, 26)
                    << U("可以直接拖HEX文件到界面上。\nYou can drag HEX files directly to the interface.") << 11
                    << false << QColor(155, 173, 202) << true;
    row("ButtonErase") << "" << QRect(6, 264, 121, 39) << U("3.擦除Erase") << 17 << true << step << false;
    row("ButtonProgram") << "" << QRect(133, 264, 121, 39) << U("4.写入write") << 17 << true << step << false;
    row("ButtonVerify") << "" << QRect(261, 264, 121, 39) << U("5.校验Verify") << 17 << true << step << false;
    row("ButtonRunApp") << "" << QRect(388, 264, 121, 39) << U("6.运行Run") << 17 << true << step << false;
    row("Memo") << "" << QRect(7, 309, 502, 194) << "" << 11 << false << none << false;
    row("ButtonClear") << "" << QRect(522, 413, 86, 28) << U("清除Clear") << 11 << false << none << false;
    row("ButtonExit") << "" << QRect(522, 466, 86, 39) << U("退出 Exit") << 11 << false << none << false;
    row("StatusBar1") << "" << QRect(0, 518, 629, 19) << "" << 0 << false << none << false;
    row("VersionInfoStatus1") << "StatusBar1" << QRect(0, 0, 100, 19) << "2.0.0.1" << 0 << false << none << false;
    row("ProgressStatus") << "StatusBar1" << QRect(100, 0, 396, 19) << "" << 0 << false << none << false;
    // The time shown changes, so the text stays empty here and layout() does not compare it.
    row("ClockStatus1") << "StatusBar1" << QRect(496, 0, 133, 19) << "" << 0 << false << none << false;
}

void LayoutTest::layout() {
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(int, pixelSize);
    QFETCH(bool, bold);
    QFETCH(QColor, color);
    QFETCH(bool, rightAligned);
    TFormBootLoad& form = Open();
    const QString name = QString::fromLatin1(QTest::currentDataTag());
    auto* w = form.findChild<QWidget*>(name);
    // Stops the row here when no control has that name, before the pointer is used.
    QVERIFY(w != nullptr);
    QCOMPARE(w->parentWidget()->objectName(), parent.isEmpty() ? form.objectName() : parent);
    // Compares the pointer as well, since a matching name alone would not prove that the parent is
    // this form.
    if (parent.isEmpty()) QCOMPARE(w->parentWidget(), &form);
    if (auto* label = qobject_cast<TextLabel*>(w)) {
        // Labels keep their designed box and only grow where the font in use
        // needs more room: downwards, and away from their aligned edge.
        QCOMPARE(label->Designed(), geometry);
        // The real box may be larger than the designed one but must cover all of it.
        QVERIFY2(w->geometry().contains(geometry),
                 qPrintable(QStringLiteral("%1,%2 %3x%4").arg(w->x()).arg(w->y()).arg(w->width()).arg(w->height())));
        QCOMPARE(w->geometry().top(), geometry.top());
        // The aligned edge stays fixed. RzLabel2 is designed at x 47, width 46, so its right edge
        // is 92; at a width of 60 it would have to start at x 33.
        if (rightAligned)
            QCOMPARE(w->geometry().right(), geometry.right());
        else
            QCOMPARE(w->geometry().left(), geometry.left());
    } else {
        QCOMPARE(w->geometry(), geometry);
    }
    // Buttons draw their text with another palette role than labels, so the role is switched below
    // once the kind of control is known.
    QPalette::ColorRole role = QPalette::WindowText;
    if (auto* label = qobject_cast<QLabel*>(w)) {
        if (!text.isEmpty()) QCOMPARE(label->text(), text);
        QCOMPARE(label->alignment().testFlag(Qt::AlignRight), rightAligned);
    } else if (auto* button = qobject_cast<QPushButton*>(w)) {
        QCOMPARE(button->text(), text);
        role = QPalette::ButtonText;
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        QCOMPARE(edit->text(), text);
    }
    if (pixelSize != 0) {
        QCOMPARE(w->font().pixelSize(), pixelSize);
        QCOMPARE(w->font().bold(), bold);
    }
    // The step buttons past the first two are disabled at opening, and a lookup without a group
    // would then return their disabled colour. Asking for the Active group checks the colour they
    // take once enabled.
    if (color.isValid()) QCOMPARE(w->palette().color(QPalette::Active, role), color);
}

// The caller owns the suite and needs only the QObject interface; QObject's virtual destructor
// lets it be deleted through that type.
std::unique_ptr<QObject> NewLayoutTest() { return std::make_unique<LayoutTest>(); }

}  // namespace bootload::testing

#include "LayoutTest.moc"
