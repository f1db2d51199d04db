// The operator window, driven as an operator would: real clicks, typing and
// drops on the real window, talking over loopback UDP to bootload-sim running
// as its own process. Each test gets its own window and its own simulator
// address (127.0.0.100-129; under Wine all of them 127.0.0.1, port 6234, one
// test at a time); the window binds 127.0.0.1 with an ephemeral port.
#include <QApplication>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QListView>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "protocol/FlashImage.h"
#include "protocol/Socket.h"
#include "tests/window/HexFiles.h"
#include "tools/process/SimProcess.h"
#include "update/StepLog.h"
#include "window/AppSetup.h"
#include "window/FilePaths.h"
#include "window/FileVersion.h"
#include "window/QtPlatform.h"
#include "window/StatusPanes.h"
#include "window/TimeStamp.h"
#include "window/ULoadFrm.h"

using namespace bootload;
using bootload::testing::HexImage;
using bootload::testing::TSimProcess;
using bootload::testing::WriteFile;

namespace {

QString U(const std::string& s) { return QString::fromStdString(s); }
QString U(const char* s) { return QString::fromUtf8(s); }

// Strips the time stamp in front of a log line; a line without one comes back
// marked, so that a comparison shows it.
QString StripStamp(const QString& line) {
    // The system locale decides how the log writes its stamps, so the formats are built from it
    // here rather than fixed.
    const QLocale locale = QLocale::system();
    const QString date = locale.dateFormat(QLocale::ShortFormat);
    const QString dateTime = date + u' ' + LongTimeFormat(locale);
    // Date with time is tried before the date alone. In the other order the date in front of "5
    // Mar 2024 13:07:09 text" would already match and the time would stay in the result. The date
    // alone is still needed, because a stamp at midnight has no time.
    for (const QString& format : {dateTime, date}) {
        // A stamp can hold spaces itself, so each space in turn is taken as its end. For "5 Mar
        // 2024 13:07:09 text" the prefixes "5", "5 Mar" and "5 Mar 2024" fail against the long
        // format, and the fourth one parses.
        for (qsizetype at = line.indexOf(u' '); at >= 0; at = line.indexOf(u' ', at + 1)) {
            const QString stamp = line.left(at);
            const bool valid = format == date ? QDate::fromString(stamp, format).isValid()
                                              : QDateTime::fromString(stamp, format).isValid();
            if (valid) return line.mid(at + 1);
        }
    }
    // Returning the bare line would let an unstamped log line pass as a stamped one.
    return QStringLiteral("<no time stamp> ") + line;
}

// EnabledAll returns names in this order, so the lists it is compared with have to follow it.
const char* const AllButtons[] = {"ButtonConnect", "ButtonLoad",   "ButtonReload", "ButtonErase", "ButtonProgram",
                                  "ButtonVerify",  "ButtonRunApp", "ButtonVer",    "ButtonClear", "ButtonExit"};
const char* const StepButtons[] = {"ButtonErase", "ButtonProgram", "ButtonVerify", "ButtonRunApp", "ButtonVer"};

}  // namespace

// Runs the window tests one after another in the order of the slots. The platform object and the
// scratch folder last for the whole run, while the window and the UDP endpoint belong to one test
// and are removed by cleanup. A test calls Open, acts through Type, Click, Connect, Load or Drop,
// and then reads Log and the enabled buttons. Anything that brings up a modal box needs OnModal
// called first, because the action does not return until the box is closed.
class WindowTest : public QObject {
    Q_OBJECT

private slots:
    // QTest calls this once before the first test; if a check in it fails, the tests do not run.
    void initTestCase();
    // QTest calls this after each test function and after each data row, also when the test
    // failed.
    void cleanup();

    void handOverThroughEventQueue();
    void startState();
    void layout_data();
    void layout();
    void accountLabel_data();
    void accountLabel();
    void timeStamp_data();
    void timeStamp();
    void errorBoxText_data();
    void errorBoxText();
    void progressPane_data();
    void progressPane();
    void progressAtLastLine_data();
    void progressAtLastLine();
    void pathParts_data();
    void pathParts();
    void enablingAndLoads();
    void connectWhereNobodyAnswers();
    void sessionAgainstSim();
    void loadDialog();
    void conversionErrorBox();
    void drops_data();
    void drops();
    void dropsInWindowsForm();
    void versionFromResource();
    void controlsDuringWrite();
    void portTaken();

private:
    TFormBootLoad& Open(const TClientOptions& options = Loopback());
    // Port 0 lets the system choose a free port, so a window does not collide with the simulator's
    // 6234 or with another program.
    static TClientOptions Loopback() {
        TClientOptions o;
        o.LocalAddress = "127.0.0.1";
        o.LocalPort = 0;
        return o;
    }
    template <typename T>
    T* Get(const char* name) const {
        // The search goes through all levels of child widgets and matches both type and object
        // name. A control that exists with another type therefore counts as missing too. qFatal
        // ends the whole run, which is why callers use the result without a null check.
        T* w = FForm->findChild<T*>(QString::fromLatin1(name));
        if (w == nullptr) qFatal("no control %s", name);
        return w;
    }
    QPushButton* Button(const char* name) const { return Get<QPushButton>(name); }
    // The button's handler runs inside this call, so a step has finished when Click returns and
    // the tests can read the log on the next line. A click on a disabled button does nothing.
    void Click(const char* name) const { QTest::mouseClick(Button(name), Qt::LeftButton); }
    void Type(const char* name, const QString& text) const;
    void Connect(const QString& address) const {
        Type("EditIP", address);
        Click("ButtonConnect");
    }
    // Loads through the reload button, which takes the path from the field and so needs no file
    // dialog.
    void Load(const QString& path) const {
        Type("Editfile", path);
        Click("ButtonReload");
    }
    QStringList Log() const;
    // Returns the enabled ones among the given names, in the order given. A hidden button can be
    // enabled, so ButtonVer is listed here although it is not visible.
    static QStringList Enabled(std::initializer_list<const char*> names, const TFormBootLoad& form);
    QStringList EnabledSteps() const;
    QStringList EnabledAll() const;
    QString Path(const QString& name) const { return FDir.filePath(name); }
    // Runs act on the next modal widget (error box, file dialog) once it shows.
    void OnModal(std::function<void(QWidget*)> act);
    // Returns whether the drop event was accepted, which does not mean that a file was loaded: the
    // load follows later from the event loop.
    bool Drop(const QStringList& paths, QWidget* target) const;

    // Made once in initTestCase and handed to each window; it has to outlive them, which holds
    // because cleanup deletes the window after each test.
    std::unique_ptr<TQtPlatform> FPlatform;
    QTemporaryDir FDir;
    // Owned by this class: Open creates the window, cleanup deletes it. Between tests it is null.
    TFormBootLoad* FForm = nullptr;
};

// ---------------------------------------------------------------------------

void WindowTest::initTestCase() {
    SetUpApplication();
    QVERIFY(FDir.isValid());
    // setPath affects only QSettings objects created afterwards, so the redirection has to be in
    // place before the first window reads its settings. Both scopes and both formats are covered.
    for (auto scope : {QSettings::UserScope, QSettings::SystemScope})
        for (auto format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, scope, FDir.filePath(QStringLiteral("settings")));
    FPlatform = std::make_unique<TQtPlatform>();
}

// The window goes first and the endpoint after it. All three pointers are set to null so that the
// next test starts without leftovers; portTaken depends on this when it expects MyUDP to be null.
// Deleting null is allowed, so tests that open no window need no special case.
void WindowTest::cleanup() {
    delete FForm;
    FForm = nullptr;
    FormBootLoad = nullptr;
    delete MyUDP;
    MyUDP = nullptr;
}

TFormBootLoad& WindowTest::Open(const TClientOptions& options) {
    FForm = new TFormBootLoad(*FPlatform, options);
    // The program's global pointer has to name this window before it is shown and events start to
    // reach it.
    FormBootLoad = FForm;
    FForm->show();
    FForm->activateWindow();
    // Key events and the focus checks need an active window. A timeout only warns, so tests that
    // do not depend on focus can still pass.
    if (!QTest::qWaitForWindowActive(FForm)) qWarning("window not active");
    return *FForm;
}

// Replaces the field's content by keystrokes, as an operator would, so the edit's own handling of
// keys takes part.
void WindowTest::Type(const char* name, const QString& text) const {
    auto* edit = Get<QLineEdit>(name);
    edit->setFocus();
    // Without selecting and deleting first, the new text would join the old: the address field
    // starts with "192.168.0." and would end as "192.168.0.127.0.0.101".
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
    // A mismatch marks the test as failed but returns only from this helper; the calling test goes
    // on to its next statement.
    QCOMPARE_EQ(edit->text(), text);
}

QStringList WindowTest::Log() const {
    const QString text = Get<QPlainTextEdit>("Memo")->toPlainText();
    // Splitting an empty text gives one empty string, which StripStamp would turn into a marked
    // line. An empty log has to come back as an empty list.
    if (text.isEmpty()) return {};
    QStringList lines;
    for (const QString& line : text.split(u'\n')) lines << StripStamp(line);
    return lines;
}

// Static and given the window explicitly; each name has to exist as a push button in that window,
// since the result of the search is used directly.
QStringList WindowTest::Enabled(std::initializer_list<const char*> names, const TFormBootLoad& form) {
    QStringList on;
    for (const char* n : names)
        if (form.findChild<QPushButton*>(QString::fromLatin1(n))->isEnabled()) on << QString::fromLatin1(n);
    return on;
}

// The five buttons that depend on the connection and the loaded file; connect, load, clear and
// exit are left to EnabledAll.
QStringList WindowTest::EnabledSteps() const {
    return Enabled({"ButtonErase", "ButtonProgram", "ButtonVerify", "ButtonRunApp", "ButtonVer"}, *FForm);
}

QStringList WindowTest::EnabledAll() const {
    QStringList on;
    for (const char* n : AllButtons)
        if (Button(n)->isEnabled()) on << QString::fromLatin1(n);
    return on;
}

// Call this before the action that opens the box. The box runs its own event loop inside that
// action, and the timer fires in that loop. What act captures by reference has to live until the
// action returns.
void WindowTest::OnModal(std::function<void(QWidget*)> act) {
    auto* timer = new QTimer(this);
    // The count is shared through a pointer because the lambda is stored as a copy and its
    // captured values are constant.
    auto ticks = std::make_shared<int>(0);
    timer->setInterval(10);
    connect(timer, &QTimer::timeout, this, [timer, ticks, act] {
        QWidget* modal = QApplication::activeModalWidget();
        // Only ticks without a modal widget are counted. After 999 of them the next one gives up,
        // about 10 seconds at 10 ms each, and act is then not called, so the caller's variables
        // keep their starting values.
        if (modal == nullptr && ++*ticks < 1000) return;
        // Stopped before act runs, because act may wait in an event loop of its own, where another
        // tick would call it a second time. The timer is in the middle of its own signal here,
        // hence deleteLater instead of delete.
        timer->stop();
        timer->deleteLater();
        if (modal != nullptr) act(modal);
    });
    timer->start();
}

// Sends the three events of a drag in the order Qt expects. The enter event decides which widget
// takes part, going up from the target to a parent that accepts it, and the move and drop then go
// to that widget. Without the enter event the drop would reach nobody.
bool WindowTest::Drop(const QStringList& paths, QWidget* target) const {
    QMimeData mime;
    QList<QUrl> urls;
    // Files dragged from a file manager arrive as file URLs, so the local paths are converted the
    // same way.
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    mime.setUrls(urls);
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers at once, so the mime data on the stack is still alive while the window
    // handles the event.
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

// ---------------------------------------------------------------------------

// A receiving thread's hand-over runs on the main thread, from Qt's event
// queue, and the thread waits until it has run there.
void WindowTest::handOverThroughEventQueue() {
    std::atomic<bool> returned{false};
    std::thread::id ranOn;
    // Starts as true so that the last check also fails if the handed-over function never ran.
    bool returnedBeforeRun = true;
    // The flag is set only after Synchronize has come back, so it tells whether the thread is
    // still waiting.
    std::thread receiver([&] {
        FPlatform->Synchronize([&] {
            ranOn = std::this_thread::get_id();
            returnedBeforeRun = returned.load();
        });
        returned = true;
    });
    // Blocks the main thread without handling events. This gives the other thread time to start
    // and to queue its call, which cannot run yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    QVERIFY(!returned);     // the main thread ran no events yet: the thread still waits
    QTRY_VERIFY(returned);  // the event loop (qWait) runs the queued hand-over
    // The thread has to be joined before its object goes out of scope, otherwise the program would
    // be terminated.
    receiver.join();
    QCOMPARE(ranOn, std::this_thread::get_id());
    QVERIFY(!returnedBeforeRun);

    const std::uint32_t t0 = FPlatform->TickCount();
    FPlatform->Sleep(20);
    // A sleep may last longer than asked, so only the lower bound is checked.
    QVERIFY(FPlatform->TickCount() - t0 >= 20);
}

void WindowTest::startState() {
    TFormBootLoad& form = Open();
    QCOMPARE(form.windowTitle(), U(steplog::Title));
    QCOMPARE(form.size(), QSize(629, 537));
    // Equal minimum and maximum sizes mean the operator cannot resize the window.
    QCOMPARE(form.minimumSize(), form.maximumSize());
    const Qt::WindowFlags flags = form.windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    const QPoint screenCentre = form.screen()->geometry().center();
    // Centres are whole pixels and an odd or even size rounds differently, so a total offset of
    // one pixel over both axes is accepted.
    QVERIFY2((form.frameGeometry().center() - screenCentre).manhattanLength() <= 1,
             qPrintable(QStringLiteral("window at %1,%2 on a screen centred at %3,%4")
                            .arg(form.frameGeometry().center().x())
                            .arg(form.frameGeometry().center().y())
                            .arg(screenCentre.x())
                            .arg(screenCentre.y())));

    QCOMPARE(Get<QLineEdit>("EditIP")->text(), QStringLiteral("192.168.0."));
    QCOMPARE(QApplication::focusWidget(), Get<QLineEdit>("EditIP"));
    // With no text selected, the operator's first key adds the end of the address to the prefix
    // instead of replacing it.
    QVERIFY(!Get<QLineEdit>("EditIP")->hasSelectedText());
    QCOMPARE(Get<QLineEdit>("EditPort")->text(), QStringLiteral("6234"));
    QVERIFY(Get<QLineEdit>("EditPort")->isReadOnly());
    QVERIFY(!Get<QLineEdit>("EditPort")->isEnabled());
    QVERIFY(Get<QLineEdit>("Editfile")->text().isEmpty());
    QVERIFY(!Button("ButtonVer")->isVisible());
    // Without a connection the five step buttons are off, while connecting, loading, clearing and
    // leaving are possible.
    QCOMPARE(EnabledAll(), (QStringList{"ButtonConnect", "ButtonLoad", "ButtonReload", "ButtonClear", "ButtonExit"}));
    QVERIFY(Log().isEmpty());

    auto* progress = Get<TProgressStatus>("ProgressStatus");
    QCOMPARE(progress->TotalParts(), 0);
    QCOMPARE(progress->Percent(), 0);
    QCOMPARE(progress->PercentText(), QStringLiteral("0%"));
    QCOMPARE(Get<QLabel>("VersionInfoStatus1")->text(), QStringLiteral("2.0.0.1"));
    // The clock pane may be empty or one second behind at the first look, so the comparison is
    // repeated until both sides agree.
    QTRY_COMPARE(Get<QLabel>("ClockStatus1")->text(), TimeStampText(QDateTime::currentDateTime()));
    QCOMPARE(Button("ButtonProgram")->palette().color(QPalette::Button), QColor(245, 201, 223));

    // Keyboard focus order, skipping what is disabled or hidden.
    QStringList order;
    // Eight steps make one full round: seven other controls and back to EditIP, where the focus
    // started.
    for (int i = 0; i < 8; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(order, (QStringList{"ButtonConnect", "Memo", "Editfile", "ButtonLoad", "ButtonClear", "ButtonExit",
                                 "ButtonReload", "EditIP"}));
    // A line edit normally selects its whole text when Tab brings the focus. The address has to
    // stay unselected even then, so that typing does not wipe the prefix.
    QVERIFY(!Get<QLineEdit>("EditIP")->hasSelectedText());
}

// One row per control, tagged with its object name, which layout uses to find it. An empty parent
// stands for the window itself, and each rectangle is relative to the parent.
void WindowTest::layout_data() {
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("pixelSize");  // 0: the window's font
    QTest::addColumn<bool>("bold");
    QTest::addColumn<QColor>("color");  // invalid: the default
    QTest::addColumn<bool>("rightAligned");
    const QColor none;
    const QColor step(142, 73, 62);
    const QColor purple(128, 0, 128);
    // Shortens the table; the tag has to match the control's object name exactly.
    auto row = [](const char* name) -> QTestData& { return QTest::newRow(name); };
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
    // The box starts two pixels left of the window. Its right edge, -2 + 102 - 1 = 99, is what
    // counts for a right-aligned label, and it ends just before the field at 106.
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
    // The bar closes the window at the bottom: 518 + 19 = 537, the window's height.
    row("StatusBar1") << "" << QRect(0, 518, 629, 19) << "" << 0 << false << none << false;
    // The three panes fill the bar without a gap: 0 + 100 = 100, 100 + 396 = 496 and 496 + 133 =
    // 629. A change to one width has to be made up in its neighbour.
    row("VersionInfoStatus1") << "StatusBar1" << QRect(0, 0, 100, 19) << "2.0.0.1" << 0 << false << none << false;
    row("ProgressStatus") << "StatusBar1" << QRect(100, 0, 396, 19) << "" << 0 << false << none << false;
    row("ClockStatus1") << "StatusBar1" << QRect(496, 0, 133, 19) << "" << 0 << false << none << false;
}

void WindowTest::layout() {
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(int, pixelSize);
    QFETCH(bool, bold);
    QFETCH(QColor, color);
    QFETCH(bool, rightAligned);
    // Each row opens a fresh window, so no row sees what another one changed.
    TFormBootLoad& form = Open();
    const QString name = QString::fromLatin1(QTest::currentDataTag());
    auto* w = form.findChild<QWidget*>(name);
    QVERIFY(w != nullptr);
    // Compares names first, so that a failure says where the control really sits; for the window
    // itself the pointer is then compared as well.
    QCOMPARE(w->parentWidget()->objectName(), parent.isEmpty() ? form.objectName() : parent);
    if (parent.isEmpty()) QCOMPARE(w->parentWidget(), &form);
    if (auto* label = qobject_cast<TTextLabel*>(w)) {
        // Labels keep their designed box and only grow where the font in use
        // needs more room: downwards, and away from their aligned edge.
        QCOMPARE(label->Designed(), geometry);
        QVERIFY2(w->geometry().contains(geometry),
                 qPrintable(QStringLiteral("%1,%2 %3x%4").arg(w->x()).arg(w->y()).arg(w->width()).arg(w->height())));
        // Growth is allowed downwards and away from the aligned side only, so the top and the
        // aligned edge have to stay exactly in place. A right-aligned label may extend to the
        // left, the others to the right.
        QCOMPARE(w->geometry().top(), geometry.top());
        if (rightAligned)
            QCOMPARE(w->geometry().right(), geometry.right());
        else
            QCOMPARE(w->geometry().left(), geometry.left());
    } else {
        // Controls other than these labels may not grow at all, whatever the font needs.
        QCOMPARE(w->geometry(), geometry);
    }
    // Labels draw their text with WindowText and buttons with ButtonText, so the colour has to be
    // looked up under the role that fits the control.
    QPalette::ColorRole role = QPalette::WindowText;
    if (auto* label = qobject_cast<QLabel*>(w)) {
        // An empty text in the table means "not checked" for a label, since the clock pane, for
        // one, changes its text while the test runs. Buttons and fields are compared even when the
        // text is empty.
        if (!text.isEmpty()) QCOMPARE(label->text(), text);
        QCOMPARE(label->alignment().testFlag(Qt::AlignRight), rightAligned);
    } else if (auto* button = qobject_cast<QPushButton*>(w)) {
        QCOMPARE(button->text(), text);
        role = QPalette::ButtonText;
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        QCOMPARE(edit->text(), text);
    }
    // A size of 0 skips the weight too, so the bold column has no effect in those rows.
    if (pixelSize != 0) {
        QCOMPARE(w->font().pixelSize(), pixelSize);
        QCOMPARE(w->font().bold(), bold);
    }
    // The step buttons are disabled in a new window, so the active group is asked for by name; the
    // current group would give the disabled colour.
    if (color.isValid()) QCOMPARE(w->palette().color(QPalette::Active, role), color);
}

void WindowTest::accountLabel_data() {
    QTest::addColumn<QString>("account");  // empty: not in the settings
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("expected");
    QTest::newRow("defaults") << ""
                              << ""
                              << U("A.浏览器登录控制器IP，账号admin 密码135792 建议用chrome或者IE。\n   Login "
                                   "controller's IP using Chrome or IE, account:admin, password:135792 .");
    QTest::newRow("from settings") << "ops"
                                   << "s3cret"
                                   << U("A.浏览器登录控制器IP，账号ops 密码s3cret 建议用chrome或者IE。\n   Login "
                                        "controller's IP using Chrome or IE, account:ops, password:s3cret .");
}

// The settings have to be written before Open, because the label takes its account and password
// from them when the window is made.
void WindowTest::accountLabel() {
    QFETCH(QString, account);
    QFETCH(QString, password);
    QFETCH(QString, expected);
    {
        // The inner block destroys this object before the window opens, so the values are written
        // out by the time they are read.
        QSettings settings(QStringLiteral("bootload"), QStringLiteral("bootload-gui"));
        // Removes what an earlier row may have left, for instance after a failed comparison that
        // skipped the clearing at the end.
        settings.clear();
        // An empty value is left out instead of stored as an empty string, so the row tests the
        // default for a missing key.
        if (!account.isEmpty()) settings.setValue(QStringLiteral("controller/account"), account);
        if (!password.isEmpty()) settings.setValue(QStringLiteral("controller/password"), password);
    }
    Open();
    QCOMPARE(Get<QLabel>("RzLabel4")->text(), expected);
    // Later tests share this settings folder and expect the defaults.
    QSettings(QStringLiteral("bootload"), QStringLiteral("bootload-gui")).clear();
}

void WindowTest::timeStamp_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QString>("expected");
    const QDate day(2024, 3, 5);
    QTest::newRow("midnight: date only") << "C" << QDateTime(day, QTime(0, 0)) << "5 Mar 2024";
    // Fractions of a second do not count: 00:00:00.999 is still midnight and gives the date alone,
    // while 00:00:01 brings the time back.
    QTest::newRow("within the second 00:00:00") << "C" << QDateTime(day, QTime(0, 0, 0, 999)) << "5 Mar 2024";
    QTest::newRow("one second past midnight") << "C" << QDateTime(day, QTime(0, 0, 1)) << "5 Mar 2024 00:00:01";
    QTest::newRow("afternoon") << "C" << QDateTime(day, QTime(13, 7, 9)) << "5 Mar 2024 13:07:09";
    // The same moment in three locales: order of the date, separators and the 12-hour clock come
    // from the locale, but the seconds are shown in each.
    QTest::newRow("en_US") << "en_US" << QDateTime(day, QTime(13, 7, 9)) << "3/5/24 1:07:09 PM";
    QTest::newRow("de_DE") << "de_DE" << QDateTime(day, QTime(13, 7, 9)) << "05.03.24 13:07:09";
    QTest::newRow("zh_CN") << "zh_CN" << QDateTime(day, QTime(13, 7, 9)) << U("2024/3/5 13:07:09");
}

void WindowTest::timeStamp() {
    QFETCH(QString, locale);
    QFETCH(QDateTime, when);
    QFETCH(QString, expected);
    QCOMPARE(TimeStampText(when, QLocale(locale)), expected);
    // Whatever the locale, the time carries no zone.
    const QString format = LongTimeFormat(QLocale(locale));
    // In Qt's time formats the letter t stands for the time zone, so its presence would put a zone
    // behind each stamp.
    QVERIFY2(!format.contains(u't'), qPrintable(format));
}

// The rows fix the rule for the added full stop: it depends on whether the last character's code
// lies above that of "." (0x2E). "/" is 0x2F and gets one, "!" is 0x21 and does not, and neither
// does a full stop itself. Chinese characters lie far above and get one; an empty text stays
// empty.
void WindowTest::errorBoxText_data() {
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

void WindowTest::errorBoxText() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(ErrorBoxText(message), shown);
}

void WindowTest::progressPane_data() {
    // Operations "T<n>" (set the total) and "P<n>" (set parts complete), then
    // the total, parts complete and percentage expected.
    QTest::addColumn<QString>("ops");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("parts");
    QTest::addColumn<int>("percent");
    QTest::newRow("start") << "" << 0 << 0 << 0;
    QTest::newRow("share") << "T10 P3" << 10 << 3 << 30;
    // Setting the total it already has must not reset the pane; sessionAgainstSim relies on this
    // when it writes the same file twice.
    QTest::newRow("same total changes nothing") << "T10 P3 T10" << 10 << 3 << 30;
    QTest::newRow("new total starts over") << "T10 P3 T20" << 20 << 0 << 0;
    QTest::newRow("clamped to the total") << "T10 P15" << 10 << 10 << 100;
    // 1 of 3 is 33.3 and gives 33, 2 of 3 is 66.7 and gives 67, and 1 of 8 is 12.5 and gives 13.
    QTest::newRow("rounded down") << "T3 P1" << 3 << 1 << 33;
    QTest::newRow("rounded up") << "T3 P2" << 3 << 2 << 67;
    QTest::newRow("half rounds up") << "T8 P1" << 8 << 1 << 13;
    // With a total of 0 the parts are clamped to 0, and the percentage is 0 without a division by
    // zero.
    QTest::newRow("no total") << "P5" << 0 << 0 << 0;
    QTest::newRow("back to 0") << "T42 P34 P0" << 42 << 0 << 0;
    QTest::newRow("last line of one") << "T1 P0 P1" << 1 << 1 << 100;
    QTest::newRow("last line of many") << "T42 P0 P34 P42" << 42 << 42 << 100;
    // 16388 of 16389 is 99.99 percent, so rounding shows 100 before the last line is done.
    QTest::newRow("one short of many") << "T16389 P16388" << 16389 << 16388 << 100;
    // The parts times 100 would not fit into 32 bits here, so the row fails if the percentage is
    // worked out in a plain int.
    QTest::newRow("largest total") << "T2147483647 P2147483647" << 2147483647 << 2147483647 << 100;
}

void WindowTest::progressPane() {
    QFETCH(QString, ops);
    QFETCH(int, total);
    QFETCH(int, parts);
    QFETCH(int, percent);
    TProgressStatus pane;
    pane.resize(396, 19);
    pane.show();
    // "T10 P3" becomes SetTotalParts(10) and then SetPartsComplete(3). Empty parts are skipped, so
    // the row without operations checks the pane as it was created.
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
void WindowTest::progressAtLastLine_data() {
    QTest::addColumn<int>("lines");
    // 3 lines fit into a single packet of up to 17; 42 lines take three, of 17, 17 and 8.
    QTest::newRow("one packet") << 3;
    QTest::newRow("three packets") << 42;
}

void WindowTest::progressAtLastLine() {
    QFETCH(int, lines);
    Open();
    // The window sets this callback when it opens; the test then calls it directly, so no
    // simulator and no network are needed.
    QVERIFY(MyUDP != nullptr && MyUDP->OnPress);
    auto* progress = Get<TProgressStatus>("ProgressStatus");
    // Set by hand because no write runs here that would set it.
    progress->SetTotalParts(lines);
    MyUDP->OnPress(0, "");
    QCOMPARE(progress->Percent(), 0);
    MyUDP->OnPress(lines, "");
    QCOMPARE(progress->PartsComplete(), lines);
    QCOMPARE(progress->Percent(), 100);
    QCOMPARE(progress->PercentText(), QStringLiteral("100%"));
}

// "\", "/" and ":" end the folder on every platform.
void WindowTest::pathParts_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("hex");
    QTest::newRow("Windows path") << "C:\\fw\\app.hex"
                                  << "C:\\fw\\"
                                  << "app.hex" << true;
    QTest::newRow("drive, no folder") << "C:app.HEX"
                                      << "C:"
                                      << "app.HEX" << true;
    QTest::newRow("POSIX path") << "/home/op/firmware/app.Hex"
                                << "/home/op/firmware/"
                                << "app.Hex" << true;
    // The last separator of either kind ends the folder, so the two may be mixed in one path.
    QTest::newRow("mixed separators") << "fw/sub\\app.hex"
                                      << "fw/sub\\"
                                      << "app.hex" << true;
    QTest::newRow("name only") << "app.hex"
                               << ""
                               << "app.hex" << true;
    QTest::newRow("folder only") << "C:\\fw\\"
                                 << "C:\\fw\\"
                                 << "" << false;
    // The dot belongs to the folder, and the name behind the separator has no extension. Looking
    // for ".hex" in the whole path would go wrong here.
    QTest::newRow("dot in the folder") << "fw.hex\\app"
                                       << "fw.hex\\"
                                       << "app" << false;
    // Only the last extension counts, so a name that merely contains ".hex" is no hex file.
    QTest::newRow("other extension") << "/fw/app.hex.txt"
                                     << "/fw/"
                                     << "app.hex.txt" << false;
    QTest::newRow("empty") << ""
                           << ""
                           << "" << false;
}

void WindowTest::pathParts() {
    QFETCH(QString, path);
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(bool, hex);
    // In each row folder and name put together give the path again: the separator stays with the
    // folder and nothing is lost.
    QCOMPARE(FolderPart(path), folder);
    QCOMPARE(FileNamePart(path), name);
    QCOMPARE(IsHexName(path), hex);
}

// The enabling table (connection x loaded file), and loads that fail after a
// good one.
void WindowTest::enablingAndLoads() {
    TSimProcess sim({"--bind", "127.0.0.101", "--port", "6234"});
    // HexImage(5) gives 5 data records and 2 further lines, which is why the log reports 7 lines.
    WriteFile(Path("good.hex"), HexImage(5));
    WriteFile(Path("empty.hex"), "");
    // The content is the same as in good.hex, so only the file name can make this load fail.
    WriteFile(Path("good.txt"), HexImage(5));
    Open();
    const QStringList none;
    // Erase, run and the version read need just a connection; program and verify need a loaded
    // file as well.
    const QStringList eraseRun{"ButtonErase", "ButtonRunApp", "ButtonVer"};
    const QStringList all{"ButtonErase", "ButtonProgram", "ButtonVerify", "ButtonRunApp", "ButtonVer"};
    QCOMPARE(EnabledSteps(), none);

    Load(Path("good.hex"));  // not connected, file loaded
    QCOMPARE(Log().last(), U(steplog::LoadOK(7)));
    // A file alone enables nothing, because each of the five steps talks to the device.
    QCOMPARE(EnabledSteps(), none);

    Connect(QString::fromStdString(sim.Address()));  // connected, file loaded
    QCOMPARE(Log().last(), U(steplog::WithResult(true, steplog::Version("1.2"))));
    QCOMPARE(EnabledSteps(), all);

    struct TFailedLoad {
        QString field;
        QString logged;
    };
    const std::vector<TFailedLoad> failures{
        {Path("missing.hex"), U(steplog::LoadFail(Path("missing.hex").toStdString()))},
        {Path("good.txt"), U(steplog::LoadFail(Path("good.txt").toStdString()))},
        {QString(), U("加载文件成功失败! Load firmware fail!")},
        // An empty file reads as 0 lines, yet nothing is loaded.
        {Path("empty.hex"), U(steplog::LoadOK(0))},
    };
    for (const TFailedLoad& f : failures) {
        // Loading the good file before each failure shows that the failure itself takes program
        // and verify away, and not the one before it.
        Load(Path("good.hex"));
        QCOMPARE(EnabledSteps(), all);
        Load(f.field);  // connected, nothing loaded any more
        QCOMPARE(Log().last(), f.logged);
        // The field keeps what was typed, so the operator can correct it.
        QCOMPARE(Get<QLineEdit>("Editfile")->text(), f.field);
        QCOMPARE(EnabledSteps(), eraseRun);
    }
    Load(Path("good.hex"));
    QCOMPARE(EnabledSteps(), all);
}

void WindowTest::connectWhereNobodyAnswers() {
    // A first connection that works is needed, so that the failed one later has something to lose.
    TSimProcess sim({"--bind", "127.0.0.102", "--port", "6234"});
    WriteFile(Path("good.hex"), HexImage(5));
    Open();
    Load(Path("good.hex"));
    Connect(QString::fromStdString(sim.Address()));
    QCOMPARE(EnabledSteps().size(), 5);

    // While the version read waits: only clear and exit are live, and the
    // address line is already in the log.
    QStringList liveDuringStep;
    QStringList logDuringStep;
    // The timer fires while Connect below is still waiting, since the window handles events during
    // a step. It only records; the comparisons follow once Connect has returned.
    QTimer probe;
    probe.setSingleShot(true);
    probe.setInterval(500);
    connect(&probe, &QTimer::timeout, this, [&] {
        liveDuringStep = EnabledAll();
        logDuringStep = Log();
    });
    probe.start();
    // Counts the lines so far, so that the later comparisons look only at what this attempt has
    // added.
    const int before = Log().size();
    QElapsedTimer clock;
    clock.start();
    Connect(QStringLiteral("127.0.0.250"));
    const qint64 took = clock.elapsed();

    QCOMPARE(liveDuringStep, (QStringList{"ButtonClear", "ButtonExit"}));
    QCOMPARE(logDuringStep.mid(before), QStringList{U(steplog::OpenIP("127.0.0.250"))});
    QCOMPARE(Log().mid(before), (QStringList{U(steplog::OpenIP("127.0.0.250")), U("版本 Version:-失败 fail")}));
    // The lower bound shows that the step really waited for an answer and did not fail at once.
    QVERIFY2(took >= 1900, qPrintable(QString::number(took)));  // the version read's time limit
    // The earlier connection is gone too: although good.hex is still loaded, no step is possible
    // until the next successful connect.
    QCOMPARE(EnabledSteps(), QStringList());
    QCOMPARE(EnabledAll(), (QStringList{"ButtonConnect", "ButtonLoad", "ButtonReload", "ButtonClear", "ButtonExit"}));
}

// All six steps against the simulator, with the log and the progress pane.
void WindowTest::sessionAgainstSim() {
    // A version other than the 1.2 that enablingAndLoads sees shows that the logged one comes from
    // this simulator.
    TSimProcess sim({"--bind", "127.0.0.103", "--port", "6234", "--bootloader-version", "3.7"});
    constexpr int lines = 42;  // 40 data records: packets of 17, 17 and 8 lines
    WriteFile(Path("fw.hex"), HexImage(lines - 2));
    // The test reads the file a second time on its own, to work out the two checksums that the
    // verify line in the log has to show.
    THEXEditer hex;
    std::int32_t count = 0;
    QVERIFY(hex.ReadHEXfile(Path("fw.hex").toStdString(), count));
    // The buffer has to hold a whole flash image, since BuildFlashImage gets only its start and no
    // length.
    std::vector<std::uint8_t> image(FlashImageSize);
    const TFlashRange range = BuildFlashImage(hex, image.data());
    const std::uint16_t crc2 = CalcHexCRC(hex, 0);

    TFormBootLoad& form = Open();
    // The order is that of the numbered buttons: connect, load, erase, write, verify, run. Each
    // call returns after its step, so the steps cannot overlap.
    Connect(QString::fromStdString(sim.Address()));
    Load(Path("fw.hex"));
    Click("ButtonErase");
    Click("ButtonProgram");
    auto* progress = Get<TProgressStatus>("ProgressStatus");
    QCOMPARE(progress->TotalParts(), lines);
    // The last progress event follows the last acknowledged packet: the whole file.
    QCOMPARE(progress->Percent(), 100);
    Click("ButtonVerify");
    Click("ButtonRunApp");
    // Comparing the whole log also catches extra lines, not just missing ones.
    QCOMPARE(Log(),
             (QStringList{
                 U(steplog::OpenIP(sim.Address())), U("版本 Version:3.7-成功 Successful"), U(steplog::LoadOK(lines)),
                 U("擦除 Erase-成功 Successful"), U("写入芯片 Write-成功 Successful"),
                 U(steplog::WithResult(true, steplog::Verify(range.CRC, crc2))), U("运行固件 Run-成功 Successful")}));
    QCOMPARE(EnabledSteps().size(), 5);

    // Writing the same file again: the unchanged total keeps the bar, and the
    // first progress event takes it back to 0.
    int lowest = 100;
    QTimer sample;
    // With an interval of 0 the timer fires on each pass of the event loop, so the short moment at
    // 0 is not missed.
    sample.setInterval(0);
    connect(&sample, &QTimer::timeout, this, [&] { lowest = std::min(lowest, progress->Percent()); });
    sample.start();
    Click("ButtonProgram");
    sample.stop();
    QCOMPARE(lowest, 0);
    QCOMPARE(progress->Percent(), 100);
    QCOMPARE(Log().last(), U("写入芯片 Write-成功 Successful"));
    // Running the firmware and writing again do not end the connection as the window sees it.
    QVERIFY(form.Connected());
}

void WindowTest::loadDialog() {
    if (bootload::testing::UnderWine())
        QSKIP("under Wine the toolkit's file dialog does not come up (it waits on the drives' volume information)");
    const QString folder = Path(QStringLiteral("dialog"));
    QVERIFY(QDir().mkpath(folder));
    // The same extension in three spellings, and one file that the filter has to leave out.
    for (const char* name : {"a.hex", "B.HEX", "c.hEx", "d.txt"})
        WriteFile(folder + u'/' + QString::fromLatin1(name), HexImage(2));
    Open();
#ifdef Q_OS_WIN
    // Windows' own dialog cannot be driven from here; the toolkit's dialog
    // shows the same folder, name and filter that the window sets.
    FForm->OpenDialog()->setOption(QFileDialog::DontUseNativeDialog);
#endif

    struct TSeen {
        QString folder;
        QString name;
        QStringList listed;
        QString title;
        QStringList filters;
    };
    // Finds the dialog's parts by the object names Qt gives them, so it works with Qt's own dialog
    // and not with a native one.
    auto look = [](QFileDialog* dlg, TSeen& seen) {
        seen.folder = dlg->directory().absolutePath();
        seen.name = dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
        seen.title = dlg->windowTitle();
        auto* types = dlg->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        for (int i = 0; i < types->count(); ++i) seen.filters << types->itemText(i);
        auto* view = dlg->findChild<QListView*>(QStringLiteral("listView"));
        // The dialog's file list fills in the background. On a timeout the list stays empty, and
        // the comparison in the test then fails.
        if (!QTest::qWaitFor([&] { return view->model()->rowCount(view->rootIndex()) >= 3; }, 5000)) return;
        QTest::qWait(100);  // nothing more comes
        for (int r = 0; r < view->model()->rowCount(view->rootIndex()); ++r)
            seen.listed << view->model()->index(r, 0, view->rootIndex()).data().toString();
        // Sorted here so that the result does not depend on the order in which the dialog shows
        // the files.
        seen.listed.sort(Qt::CaseInsensitive);
    };

    // The field names a file: the dialog opens in its folder with its name.
    Type("Editfile", folder + QStringLiteral("/a.hex"));
    TSeen first;
    // Capturing locals by reference works because the click on ButtonLoad does not return before
    // the dialog is closed.
    OnModal([&](QWidget* w) {
        auto* dlg = qobject_cast<QFileDialog*>(w);
        look(dlg, first);
        // The operator types another name and confirms.
        auto* name = dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        // The typed name has to replace the proposed "a.hex" and not extend it.
        name->selectAll();
        QTest::keyClicks(name, QStringLiteral("B.HEX"));
        // accept is protected in QFileDialog but public in QDialog, hence the cast; being virtual,
        // the call still reaches the file dialog.
        static_cast<QDialog*>(dlg)->accept();  // the file dialog's own accept, as its Open button does
    });
    Click("ButtonLoad");
    QCOMPARE(first.folder, folder);
    QCOMPARE(first.name, QStringLiteral("a.hex"));
    QCOMPARE(first.listed, (QStringList{"a.hex", "B.HEX", "c.hEx"}));  // the filter ignores letter case
    QCOMPARE(first.filters, QStringList{"Hex file"});
    // The chosen path in the platform's own form, in the field and in the log.
    const QString chosen = QDir::toNativeSeparators(folder + QStringLiteral("/B.HEX"));
    QCOMPARE(Get<QLineEdit>("Editfile")->text(), chosen);
    // 2 data records and 2 further lines make 4.
    QCOMPARE(Log(), QStringList{U(steplog::LoadOK(4))});

    // Cancel changes nothing.
    OnModal([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
    Click("ButtonLoad");
    // Neither the field nor the log may change, so the file loaded before stays the current one.
    QCOMPARE(Get<QLineEdit>("Editfile")->text(), chosen);
    QCOMPARE(Log().size(), 1);

    // A blank field: the dialog opens as it was left.
    Type("Editfile", QStringLiteral("  "));
    TSeen again;
    OnModal([&](QWidget* w) {
        auto* dlg = qobject_cast<QFileDialog*>(w);
        look(dlg, again);
        dlg->reject();
    });
    Click("ButtonLoad");
    QCOMPARE(again.folder, folder);
    // The name chosen last time is proposed again, and after the cancel the field still holds its
    // blanks.
    QCOMPARE(again.name, QStringLiteral("B.HEX"));
    QCOMPARE(Get<QLineEdit>("Editfile")->text(), QStringLiteral("  "));
    QCOMPARE(Log().size(), 1);

    // A name without a folder: the dialog opens in the current folder, where
    // that name points, not where it was left.
    const QString current = Path(QStringLiteral("current"));
    QVERIFY(QDir().mkpath(current));
    // The current folder belongs to the whole process, so it is remembered here to be put back for
    // the tests that follow.
    const QString wasCurrent = QDir::currentPath();
    QVERIFY(QDir::setCurrent(current));
    Type("Editfile", QStringLiteral("a.hex"));
    TSeen bare;
    OnModal([&](QWidget* w) {
        auto* dlg = qobject_cast<QFileDialog*>(w);
        // look is not used here: it waits for three listed files, and this folder is empty.
        bare.folder = dlg->directory().absolutePath();
        bare.name = dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
        dlg->reject();
    });
    Click("ButtonLoad");
    // Put back before the comparisons, because a failing one leaves the function at once.
    QDir::setCurrent(wasCurrent);
    QCOMPARE(bare.folder, QDir(current).absolutePath());
    QCOMPARE(bare.name, QStringLiteral("a.hex"));
    QCOMPARE(Log().size(), 1);
}

void WindowTest::conversionErrorBox() {
    TSimProcess sim({"--bind", "127.0.0.104", "--port", "6234"});
    QByteArray bad = HexImage(3);
    // Counted from the line break, the colon is at 1, the length at 2 and 3, the address at 4 to
    // 7, the type at 8 and 9 and the data from 10. So 12 is the first digit of the second data
    // byte.
    bad[bad.indexOf("\n:10") + 12] = 'G';  // a data digit of the first data record
    WriteFile(Path("bad.hex"), bad);
    WriteFile(Path("good.hex"), HexImage(3));
    QString expected;
    // The expected text comes from the reader itself, so the test checks that the window passes
    // the message on unchanged but for the full stop. If the reader accepts the file, the test
    // stops here, as there would be no box to wait for.
    try {
        THEXEditer reader;
        std::int32_t line = 0;
        reader.ReadHEXfile(Path("bad.hex").toStdString(), line);
        QFAIL("the reader took the file");
    } catch (const EConvertError& e) {
        expected = QString::fromUtf8(e.what()) + u'.';
    }

    TFormBootLoad& form = Open();
    Connect(QString::fromStdString(sim.Address()));
    Load(Path("good.hex"));
    QCOMPARE(EnabledSteps().size(), 5);
    // Kept for the comparison after the failed load, which must not add a line.
    const QStringList before = Log();

    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Closing the box is part of the job: Load below does not return while it is open.
    OnModal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        box->accept();
    });
    Load(Path("bad.hex"));
    QCOMPARE(title, U(steplog::Title));
    QCOMPARE(text, expected);
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(Log(), before);  // nothing logged
    // Unlike the logged failures in enablingAndLoads, this one turns off all five steps, erase and
    // run included, although the connection was not touched.
    QCOMPARE(EnabledSteps(), QStringList());
    QVERIFY(!form.HexEditer().HexOK());
    QCOMPARE(EnabledAll(), (QStringList{"ButtonConnect", "ButtonLoad", "ButtonReload", "ButtonClear", "ButtonExit"}));

    // The next load brings the buttons back.
    Load(Path("good.hex"));
    QCOMPARE(EnabledSteps().size(), 5);
}

void WindowTest::drops_data() {
    QTest::addColumn<QStringList>("dropped");
    QTest::addColumn<int>("loaded");  // index into dropped, -1: none
    // These parts alone make 119 characters, before the scratch folder is put in front.
    const QString deep = QStringLiteral(
        "a-folder-name-long-enough/to-make-the-whole-path/longer-than-ninety-nine/"
        "characters-which-the-old-tool-cut/firmware.hex");
    // Both b.hex and c.HEX would do; the first in the order of the drop is taken.
    QTest::newRow("first .hex of several") << QStringList{"a.txt", "b.hex", "c.HEX"} << 1;
    QTest::newRow("letter case of the extension") << QStringList{"notes.hex.txt", "fw.HeX"} << 1;
    // A file named just "hex" has no extension, and "hexx" is a different one.
    QTest::newRow("no hex file") << QStringList{"a.txt", "hex", "b.hexx"} << -1;
    QTest::newRow("whole long path") << QStringList{deep} << 0;
}

void WindowTest::drops() {
    QFETCH(QStringList, dropped);
    QFETCH(int, loaded);
    QStringList paths;
    for (const QString& name : dropped) {
        paths << Path(QStringLiteral("drop/") + name);
        QVERIFY(QDir().mkpath(QFileInfo(paths.back()).absolutePath()));
        // Each file gets valid firmware, the text files too, so the choice can depend on the names
        // alone.
        WriteFile(paths.back(), HexImage(1));
    }
    TFormBootLoad& form = Open();
    // A known text in the field shows afterwards whether the drop has replaced it.
    Type("Editfile", QStringLiteral("kept"));
    // Dropped on the log, as an operator would; the window takes it.
    QVERIFY(Drop(paths, form.Memo->viewport()));
    if (loaded < 0) {
        // A load would come only after the drop event, so some time has to pass before "nothing
        // happened" means anything.
        QTest::qWait(100);
        QCOMPARE(Get<QLineEdit>("Editfile")->text(), QStringLiteral("kept"));
        QCOMPARE(Log(), QStringList());
    } else {
        // The load runs from the event loop after the drop has returned, so the log is checked
        // again until the line is there: 1 data record and 2 further lines.
        QTRY_COMPARE(Log(), QStringList{U(steplog::LoadOK(3))});
        QCOMPARE(Get<QLineEdit>("Editfile")->text(), QDir::toNativeSeparators(paths[loaded]));
        QVERIFY(form.HexEditer().HexOK());
    }
}

// A file dropped from the Windows shell arrives as "C:\\folder\\file.hex": the
// field and the log show it with backslashes, folder names in Chinese
// included, and a path that does not exist fails with that name in the log.
void WindowTest::dropsInWindowsForm() {
#ifndef Q_OS_WIN
    QSKIP("the Windows shell's path form (drive letter, backslashes) exists only on Windows");
#else
    const QString file = QDir::toNativeSeparators(Path(QString::fromUtf8("shell/固件/App.HEX")));
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    WriteFile(file, HexImage(1));
    // Makes sure the test really uses the form it is about: a drive letter, then backslashes and
    // no forward slash.
    QVERIFY2(QRegularExpression(QStringLiteral("^[A-Za-z]:\\\\[^/]+$")).match(file).hasMatch(), qPrintable(file));
    // The folder exists and only the file does not, so the failure is about the file itself.
    const QString missing = QFileInfo(file).absolutePath().replace(u'/', u'\\') + QStringLiteral("\\missing.hex");

    TFormBootLoad& form = Open();
    QVERIFY(Drop({file}, form.Memo->viewport()));
    QTRY_COMPARE(Log(), QStringList{U(steplog::LoadOK(3))});
    QCOMPARE(Get<QLineEdit>("Editfile")->text(), file);
    QVERIFY(form.HexEditer().HexOK());

    // Dropped on the window directly this time and not on the log, so both targets are covered.
    QVERIFY(Drop({missing}, &form));
    QTRY_COMPARE(Log().size(), 2);
    QCOMPARE(Log().back(), U(steplog::LoadFail(missing.toStdString())));
    QCOMPARE(Get<QLineEdit>("Editfile")->text(), missing);
    // The failed load also drops the file that was loaded before.
    QVERIFY(!form.HexEditer().HexOK());
#endif
}

// The version pane shows the FileVersion of the program's own version
// information: on Windows read from the executable's version resource.
void WindowTest::versionFromResource() {
    TFormBootLoad& form = Open();
    QCOMPARE(form.VersionInfoStatus1->text(), ProgramFileVersion());
    QCOMPARE(QCoreApplication::applicationVersion(), ProgramFileVersion());
#ifndef Q_OS_WIN
    // Off Windows the version comes from the build's own constant, and the executable has no
    // version resource to read, so FileVersionOf gives an empty string.
    QCOMPARE(ProgramFileVersion(), QStringLiteral(BOOTLOAD_FILE_VERSION));
    QCOMPARE(FileVersionOf(QCoreApplication::applicationFilePath()), QString());
#else
    QCOMPARE(FileVersionOf(QCoreApplication::applicationFilePath()), QStringLiteral("2.0.0.1"));
    QCOMPARE(FileVersionOf(U(bootload::testing::BinPath("bootload-sim"))), QStringLiteral("2.0.0.1"));
    QCOMPARE(ProgramFileVersion(), QStringLiteral("2.0.0.1"));
    // A file without version information, and one that is not there.
    WriteFile(Path("plain.exe"), "MZ, but nothing else");
    QCOMPARE(FileVersionOf(Path("plain.exe")), QString());
    QCOMPARE(FileVersionOf(Path("absent.exe")), QString());
#endif
}

// Clear, a drop, the held-back controls and exit while a slow write runs.
void WindowTest::controlsDuringWrite() {
    TSimProcess sim({"--bind", "127.0.0.105", "--port", "6234", "--delay", "1", "--delay-ms", "50"});
    // 400 data records and 2 further lines make 402, which is 23 packets of 17 and one of 11. With
    // 50 ms each the write lasts at least 1.2 seconds, long enough to act in the middle of it.
    WriteFile(Path("slow.hex"), HexImage(400));  // 24 packets, each answered after 50 ms
    WriteFile(Path("other.hex"), HexImage(2));
    WriteFile(Path("notes.txt"), "no firmware");
    TFormBootLoad& form = Open();
    Connect(QString::fromStdString(sim.Address()));
    Load(Path("slow.hex"));
    QCOMPARE(EnabledSteps().size(), 5);
    auto* progress = Get<TProgressStatus>("ProgressStatus");

    // The starting values differ from the expected ones, such as -1 for a line count of 0, so a
    // callback that did not run shows up as a failure.
    struct {
        bool acted = false;
        QStringList live;
        int linesAfterClear = -1;
        bool visibleAfterExit = false;
        bool visibleAtResult = false;
        bool timedOut = false;
    } seen;
    QTimer poll;
    poll.setInterval(5);
    connect(&poll, &QTimer::timeout, this, [&] {
        // 34 lines are two packets of 17, so the write is well under way. The flag is set before
        // anything is clicked, because the timer goes on firing and the actions must happen once.
        if (seen.acted || progress->PartsComplete() < 34) return;
        seen.acted = true;
        // Read before the clicks, so that it shows the state the running write has set.
        seen.live = EnabledAll();
        Click("ButtonClear");
        seen.linesAfterClear = Log().size();
        Drop({Path("notes.txt")}, &form);  // nothing to load: not even a line about it
        // A hex file dropped during a step is refused with a line in the log, and that line is
        // expected in the final comparison.
        Drop({Path("other.hex")}, &form);
        for (const char* held : {"ButtonConnect", "ButtonLoad", "ButtonReload"}) Click(held);  // disabled: no effect
        // Exit is accepted during the write but takes effect only when the step has ended, so the
        // window is still visible right after the click.
        Click("ButtonExit");
        seen.visibleAfterExit = form.isVisible();
    });
    // Catches the moment the result line is written and records whether the window is still open
    // then: the operator's exit must not hide the result.
    connect(form.Memo, &QPlainTextEdit::textChanged, this, [&] {
        if (form.Memo->toPlainText().contains(U(steplog::Write))) seen.visibleAtResult = form.isVisible();
    });
    QTimer limit;
    limit.setSingleShot(true);
    // If the window does not close within 60 seconds, this ends the event loop, so that the test
    // fails and does not hang.
    connect(&limit, &QTimer::timeout, this, [&] {
        seen.timedOut = true;
        QCoreApplication::quit();
    });
    // The write is started from inside the event loop below. Started before it, the window would
    // already be closed when exec begins, and nothing would be left to end the loop.
    QTimer::singleShot(0, this, [&] {
        poll.start();
        Click("ButtonProgram");
    });
    limit.start(60000);
    QApplication::exec();  // returns when the window has closed
    limit.stop();
    poll.stop();
    // The window lives until cleanup, longer than the locals the lambda refers to, so the
    // connection has to be cut before this function ends.
    disconnect(form.Memo, nullptr, this, nullptr);

    QVERIFY(!seen.timedOut);
    QVERIFY(seen.acted);
    QCOMPARE(seen.live, (QStringList{"ButtonClear", "ButtonExit"}));
    QCOMPARE(seen.linesAfterClear, 0);
    QVERIFY(seen.visibleAfterExit);
    QVERIFY(seen.visibleAtResult);
    QVERIFY(!form.isVisible());
    // The lines of connecting and loading are gone through Clear. What remains was written after
    // it: one line for the refused hex file, none for the text file, and the result.
    QCOMPARE(Log(), (QStringList{"Dropped files ignored: a step is running", U("写入芯片 Write-成功 Successful")}));
    // The refused file has not replaced the path in the field.
    QCOMPARE(Get<QLineEdit>("Editfile")->text(), Path("slow.hex"));
}

// The window's port is taken: the error box, then a window that opens but
// cannot talk, and does not crash when asked to.
void WindowTest::portTaken() {
    // Holds a port chosen by the system for the length of the test, and the window is then told to
    // use that same port.
    TUdpSocket taken("127.0.0.1", 0);
    TClientOptions options = Loopback();
    options.LocalPort = taken.LocalPort();

    QString text;
    QString title;
    // Has to come before Open, since the box appears while the window is being opened and Open
    // waits until it is closed.
    OnModal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        text = box->text();
        title = box->windowTitle();
        box->accept();
    });
    TFormBootLoad& form = Open(options);
    QCOMPARE(text, QStringLiteral("Could not bind socket. Address and port are already in use."));
    QCOMPARE(title, U(steplog::Title));
    // Without a socket there is no endpoint object, so code that uses MyUDP has to expect null.
    QVERIFY(MyUDP == nullptr);
    QVERIFY(form.isVisible());
    // Drops are turned off in this state, while the buttons remain.
    QVERIFY(!form.acceptDrops());

    Connect(QStringLiteral("127.0.0.106"));
    const QString port = QString::number(options.LocalPort);
    // Connecting writes the address line as usual, then a failure with the port and the reason. No
    // simulator is needed at this address, because nothing is sent.
    QCOMPARE(Log(), (QStringList{U(steplog::OpenIP("127.0.0.106")),
                                 QStringLiteral("UDP port ") + port +
                                     U(" could not be opened: Could not bind socket. Address and port are already "
                                       "in use.-失败 fail")}));
    QCOMPARE(EnabledSteps(), QStringList());
    // The operator may try again; the steps stay off.
    QVERIFY(Button("ButtonConnect")->isEnabled());
}

// Creates the application object and runs the slots. The moc file has to be included below because
// the class is declared in this source file and not in a header.
QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
