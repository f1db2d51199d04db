// The window against bootload-sim running as its own process (each test its
// own simulator address, 127.0.0.100-129; under Wine all of them 127.0.0.1,
// port 6234, one test at a time): the enabling of the steps, a controller that
// does not answer, a whole session, the controls during a write, a taken port,
// the hand-over of a receiving thread to the window's thread, and the system
// timer held at a millisecond for each step.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/Socket.h"
#include "platform/TimerResolution.h"
#include "tests/support/FlashCheck.h"
#include "tests/window/HexFiles.h"
#include "tests/window/WindowFixture.h"
#include "tests/window/WindowSuites.h"
#include "update/StepLog.h"
#include "window/StatusPanes.h"

namespace bootload::testing {

class SessionsTest : public WindowFixture {
    Q_OBJECT

private slots:
    void handOverThroughEventQueue();
    void enablingAndLoads();
    void connectWhereNobodyAnswers();
    void sessionAgainstSim();
    void verifySaysWhatItCannotConfirm();
    void strayDatagramAfterAWrongVerify();
    void controlsDuringWrite();
    void portTaken();
    void noEndRecordAsksBeforeChangingTheController();
    void eachStepHoldsTheTimerWhileItRuns();
};

// A receiving thread's hand-over runs on the main thread, from Qt's event
// queue, and the thread waits until it has run there.
void SessionsTest::handOverThroughEventQueue() {
    std::atomic<bool> returned{false};
    std::thread::id ranOn;
    bool returnedBeforeRun = true;
    std::thread receiver([&] {
        Platform().Synchronize([&] {
            ranOn = std::this_thread::get_id();
            returnedBeforeRun = returned.load();
        });
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    QVERIFY(!returned);     // the main thread ran no events yet: the thread still waits
    QTRY_VERIFY(returned);  // the event loop (qWait) runs the queued hand-over
    receiver.join();
    QCOMPARE(ranOn, std::this_thread::get_id());
    QVERIFY(!returnedBeforeRun);

    const std::uint32_t t0 = Platform().TickCount();
    Platform().Sleep(20);
    QVERIFY(Platform().TickCount() - t0 >= 20);
}

// The enabling table (connection x loaded file), and loads that fail after a
// good one.
void SessionsTest::enablingAndLoads() {
    const auto sim = StartSimulator("127.0.0.101");
    WriteFile(Path("good.hex"), HexImage(5));
    WriteFile(Path("empty.hex"), "");
    WriteFile(Path("good.txt"), HexImage(5));
    QByteArray cut = HexImage(5);
    cut.chop(HexRecord(1, 0, {}).size());  // cut short at a line's end: no end-of-file record
    WriteFile(Path("cut.hex"), cut);
    WriteFile(Path("bad.hex"), HexImage(1) + ":0400\r\n");
    Open();
    const QStringList none;
    const QStringList eraseRun{"ButtonErase", "ButtonRunApp", "ButtonVer"};
    const QStringList all{"ButtonErase", "ButtonProgram", "ButtonVerify", "ButtonRunApp", "ButtonVer"};
    QCOMPARE(EnabledSteps(), none);

    Load(Path("good.hex"));  // not connected, file loaded
    QCOMPARE(Log().last(), U(steplog::LoadOK(7)));
    QCOMPARE(EnabledSteps(), none);

    Connect(QString::fromStdString(sim->Address()));  // connected, file loaded
    QCOMPARE(Log().last(), U(steplog::WithResult(true, steplog::Version("1.2"))));
    QCOMPARE(EnabledSteps(), all);

    struct FailedLoad {
        QString field;
        QString logged;
        QString why;  // the reader's reason on the next line; empty: none
    };
    const std::vector<FailedLoad> failures{
        {Path("missing.hex"), U(steplog::LoadFail(Path("missing.hex").toStdString())), "no such file"},
        {Path("good.txt"), U(steplog::LoadFail(Path("good.txt").toStdString())),
         "not a HEX file (the name must end in .HEX, any letter case)"},
        {QString(), U("加载文件成功失败! Load firmware fail!"), "no such file"},
        {Path("bad.hex"), U(steplog::LoadFail(Path("bad.hex").toStdString())),
         "line 4: not a valid HEX record (\":\", byte count, length or checksum wrong)"},
        // An empty file reads as 0 lines, yet nothing is loaded.
        {Path("empty.hex"), U(steplog::LoadOK(0)), QString()},
    };
    for (const FailedLoad& f : failures) {
        Load(Path("good.hex"));
        QCOMPARE(EnabledSteps(), all);
        Load(f.field);  // connected, nothing loaded any more
        const QStringList log = Log();
        QCOMPARE(log.at(log.size() - (f.why.isEmpty() ? 1 : 2)), f.logged);
        if (!f.why.isEmpty()) QCOMPARE(log.last(), f.why);
        QCOMPARE(Get<QLineEdit>("Editfile")->text(), f.field);
        QCOMPARE(EnabledSteps(), eraseRun);
    }
    Load(Path("good.hex"));
    QCOMPARE(EnabledSteps(), all);

    // A file cut short at a line's end loads as before (the steps stay
    // enabled), with a warning line after the load's.
    Load(Path("cut.hex"));
    QCOMPARE(Log().mid(Log().size() - 2), (QStringList{U(steplog::LoadOK(6)), U(steplog::NoEndRecord)}));
    QCOMPARE(EnabledSteps(), all);
}

void SessionsTest::connectWhereNobodyAnswers() {
    const auto sim = StartSimulator("127.0.0.102");
    WriteFile(Path("good.hex"), HexImage(5));
    Open();
    Load(Path("good.hex"));
    Connect(QString::fromStdString(sim->Address()));
    QCOMPARE(EnabledSteps().size(), 5);

    // While the version read waits: only clear and exit are live, and the
    // address line is already in the log.
    QStringList liveDuringStep;
    QStringList logDuringStep;
    QTimer probe;
    probe.setSingleShot(true);
    probe.setInterval(500);
    connect(&probe, &QTimer::timeout, this, [&] {
        liveDuringStep = EnabledAll();
        logDuringStep = Log();
    });
    probe.start();
    const int before = Log().size();
    QElapsedTimer clock;
    clock.start();
    Connect(QStringLiteral("127.0.0.250"));
    const qint64 took = clock.elapsed();

    QCOMPARE(liveDuringStep, (QStringList{"ButtonClear", "ButtonExit"}));
    QCOMPARE(logDuringStep.mid(before), QStringList{U(steplog::OpenIP("127.0.0.250"))});
    // The failed step's line, then why, in the command line's words.
    QCOMPARE(Log().mid(before),
             (QStringList{U(steplog::OpenIP("127.0.0.250")), U("版本 Version:-失败 fail"),
                          QStringLiteral("no answer from 127.0.0.250:6234 after 1 sending (2.0 s)")}));
    QVERIFY2(took >= 1900, qPrintable(QString::number(took)));  // the version read's time limit
    QCOMPARE(EnabledSteps(), QStringList());
    QCOMPARE(EnabledAll(), (QStringList{"ButtonConnect", "ButtonLoad", "ButtonReload", "ButtonClear", "ButtonExit"}));
}

// All six steps against the simulator, with the log and the progress pane.
void SessionsTest::sessionAgainstSim() {
    const std::string dump = Path(QStringLiteral("flash.bin")).toStdString();
    const auto sim = StartSimulator("127.0.0.103", {"--bootloader-version", "3.7", "--flash-dump", dump});
    constexpr int lines = 42;  // 40 data records: packets of 17, 17 and 8 lines
    WriteFile(Path("fw.hex"), HexImage(lines - 2));
    const FileImage file = ImageOf(Path("fw.hex").toStdString());

    TFormBootLoad& form = Open();
    Connect(QString::fromStdString(sim->Address()));
    Load(Path("fw.hex"));
    Click("ButtonErase");
    Click("ButtonProgram");
    auto* progress = Get<ProgressStatusPane>("ProgressStatus");
    QCOMPARE(progress->TotalParts(), lines);
    // The last progress event follows the last acknowledged packet: the whole file.
    QCOMPARE(progress->Percent(), 100);
    Click("ButtonVerify");
    Click("ButtonRunApp");
    QCOMPARE(Log(), (QStringList{U(steplog::OpenIP(sim->Address())), U("版本 Version:3.7-成功 Successful"),
                                 U(steplog::LoadOK(lines)), U("擦除 Erase-成功 Successful"),
                                 U("写入芯片 Write-成功 Successful"),
                                 U(steplog::WithResult(true, steplog::Verify(file.Range.CRC, file.Crc2))),
                                 U("运行固件 Run-成功 Successful")}));
    QCOMPARE(EnabledSteps().size(), 5);

    // Writing the same file again: the unchanged total keeps the bar, and the
    // first progress event takes it back to 0.
    int lowest = 100;
    QTimer sample;
    sample.setInterval(0);
    connect(&sample, &QTimer::timeout, this, [&] { lowest = std::min(lowest, progress->Percent()); });
    sample.start();
    Click("ButtonProgram");
    sample.stop();
    QCOMPARE(lowest, 0);
    QCOMPARE(progress->Percent(), 100);
    QCOMPARE(Log().last(), U("写入芯片 Write-成功 Successful"));
    QVERIFY(form.Connected());

    // The controller's flash holds the file's image.
    QCOMPARE(sim->Stop(), 0);
    const std::string difference = FlashDifference(dump, file.Image);
    QVERIFY2(difference.empty(), difference.c_str());
}

// A file with a line in the boot flash: after the verify's line, one that says
// that no verify confirmed it (a file without such lines has none: above).
void SessionsTest::verifySaysWhatItCannotConfirm() {
    const auto sim = StartSimulator("127.0.0.110");
    QByteArray text = HexImage(8);
    const QByteArray eof = HexRecord(1, 0, {});
    text.chop(eof.size());
    text += HexRecord(4, 0, {0x1F, 0xC0}) + HexRecord(0, 0, std::vector<std::uint8_t>(16, 0x5A)) + eof;
    WriteFile(Path("boot.hex"), text);
    const FileImage file = ImageOf(Path("boot.hex").toStdString());
    Open();
    Connect(QString::fromStdString(sim->Address()));
    Load(Path("boot.hex"));
    Click("ButtonErase");
    Click("ButtonProgram");
    Click("ButtonVerify");
    const QStringList log = Log();
    QCOMPARE(log.mid(log.size() - 2),
             (QStringList{U(steplog::WithResult(true, steplog::Verify(file.Range.CRC, file.Crc2))),
                          U("1 lines in the boot flash were written; no verify can confirm them")}));
}

// A controller answers the verify with a wrong CRC and sends right behind it
// a datagram whose bytes read as a match (junk with no CRC and no end byte,
// or a run frame): the verify fails all the same.
void SessionsTest::strayDatagramAfterAWrongVerify() {
    WriteFile(Path("fw.hex"), HexImage(20));
    const FileImage file = ImageOf(Path("fw.hex").toStdString());
    for (const char* trailer : {"junk", "other-code"}) {
        const auto sim =
            StartSimulator("127.0.0.107", {"--bad-verify", TestLoopback("127.0.0.107"), "--verify-trailer", trailer});
        Open();
        Connect(QString::fromStdString(sim->Address()));
        Load(Path("fw.hex"));
        Click("ButtonProgram");
        Click("ButtonVerify");
        const QStringList log = Log();
        QCOMPARE(log.at(log.size() - 2), U(steplog::WithResult(false, steplog::Verify(file.Range.CRC, file.Crc2))));
        QVERIFY2(log.last().contains(QStringLiteral("differs from the file's")), qPrintable(log.last()));
        CloseWindow();
    }
}

// Clear, a drop, the held-back controls and exit while a slow write runs.
void SessionsTest::controlsDuringWrite() {
    const auto sim = StartSimulator("127.0.0.105", {"--delay", "1", "--delay-ms", "50"});
    WriteFile(Path("slow.hex"), HexImage(400));  // 24 packets, each answered after 50 ms
    WriteFile(Path("other.hex"), HexImage(2));
    WriteFile(Path("notes.txt"), "no firmware");
    TFormBootLoad& form = Open();
    Connect(QString::fromStdString(sim->Address()));
    Load(Path("slow.hex"));
    QCOMPARE(EnabledSteps().size(), 5);
    auto* progress = Get<ProgressStatusPane>("ProgressStatus");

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
        if (seen.acted || progress->PartsComplete() < 34) return;
        seen.acted = true;
        seen.live = EnabledAll();
        Click("ButtonClear");
        seen.linesAfterClear = Log().size();
        Drop({Path("notes.txt")}, &form);  // nothing to load: not even a line about it
        Drop({Path("other.hex")}, &form);
        for (const char* held : {"ButtonConnect", "ButtonLoad", "ButtonReload"}) Click(held);  // disabled: no effect
        Click("ButtonExit");
        seen.visibleAfterExit = form.isVisible();
    });
    connect(form.Memo, &QPlainTextEdit::textChanged, this, [&] {
        if (form.Memo->toPlainText().contains(U(steplog::Write))) seen.visibleAtResult = form.isVisible();
    });
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, this, [&] {
        seen.timedOut = true;
        QCoreApplication::quit();
    });
    QTimer::singleShot(0, this, [&] {
        poll.start();
        Click("ButtonProgram");
    });
    limit.start(60000);
    QApplication::exec();  // returns when the window has closed
    limit.stop();
    poll.stop();
    disconnect(form.Memo, nullptr, this, nullptr);

    QVERIFY(!seen.timedOut);
    QVERIFY(seen.acted);
    QCOMPARE(seen.live, (QStringList{"ButtonClear", "ButtonExit"}));
    QCOMPARE(seen.linesAfterClear, 0);
    QVERIFY(seen.visibleAfterExit);
    QVERIFY(seen.visibleAtResult);
    QVERIFY(!form.isVisible());
    QCOMPARE(Log(),
             (QStringList{U(steplog::WithResult(false, steplog::DropRefused)), U("写入芯片 Write-成功 Successful")}));
    QCOMPARE(Get<QLineEdit>("Editfile")->text(), Path("slow.hex"));
}

// The window's port is taken: the error box (the socket's own words, then
// where and what to do), then a window that opens but cannot talk, and does
// not crash when asked to.
void SessionsTest::portTaken() {
    UdpSocket taken("127.0.0.1", 0);
    ClientOptions options = Loopback();
    options.LocalPort = taken.LocalPort();

    QString text;
    QString title;
    OnModal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        text = box->text();
        title = box->windowTitle();
        box->accept();
    });
    TFormBootLoad& form = Open(options);
    const QString port = QString::number(options.LocalPort);
    QCOMPARE(text, QStringLiteral("Could not bind socket. Address and port are already in use.\n\nUDP 127.0.0.1:") +
                       port +
                       QStringLiteral(" is held by another program (another bootload-gui or bootload?). Close it, or "
                                      "start this window with --bind ADDR on another local address; until then the "
                                      "window cannot talk to a controller."));
    QCOMPARE(title, U(steplog::Title));
    QVERIFY(MyUDP == nullptr);
    QVERIFY(form.isVisible());
    QVERIFY(!form.acceptDrops());

    Connect(QStringLiteral("127.0.0.106"));
    QCOMPARE(Log(), (QStringList{U(steplog::OpenIP("127.0.0.106")),
                                 QStringLiteral("UDP port ") + port +
                                     U(" could not be opened: Could not bind socket. Address and port are already "
                                       "in use.-失败 fail")}));
    QCOMPARE(EnabledSteps(), QStringList());
    QVERIFY(Button("ButtonConnect")->isEnabled());
}

// A file without an end-of-file record loads as specified, but the first
// step that would change the controller asks first (default: no) and the
// log keeps the question with the answer; a load asks again.
void SessionsTest::noEndRecordAsksBeforeChangingTheController() {
    const auto sim = StartSimulator("127.0.0.108");
    QByteArray cut = HexImage(5);
    cut.chop(HexRecord(1, 0, {}).size());
    WriteFile(Path("cut.hex"), cut);
    Open();
    Connect(QString::fromStdString(sim->Address()));
    Load(Path("cut.hex"));

    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    OnModal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        defaultButton = box->standardButton(box->defaultButton());
        box->button(QMessageBox::No)->click();
    });
    Click("ButtonErase");
    QCOMPARE(defaultButton, QMessageBox::No);
    QCOMPARE(Log().last(), U(std::string(steplog::ConfirmNoEndRecordErase) + steplog::AnswerNo));  // nothing erased

    OnModal([](QWidget* w) { qobject_cast<QMessageBox*>(w)->button(QMessageBox::Yes)->click(); });
    Click("ButtonErase");
    const int asked = Log().size() - 2;
    QCOMPARE(Log().mid(asked), (QStringList{U(std::string(steplog::ConfirmNoEndRecordErase) + steplog::AnswerYes),
                                            U("擦除 Erase-成功 Successful")}));
    Click("ButtonProgram");  // agreed already
    QCOMPARE(Log().last(), U("写入芯片 Write-成功 Successful"));

    // Loaded again, a write without an erase asks again.
    Load(Path("cut.hex"));
    OnModal([](QWidget* w) { qobject_cast<QMessageBox*>(w)->button(QMessageBox::No)->click(); });
    Click("ButtonProgram");
    QCOMPARE(Log().last(), U(std::string(steplog::ConfirmNoEndRecordWrite) + steplog::AnswerNo));
}

namespace {
std::atomic<int> timerBegun{0};
std::atomic<int> timerEnded{0};
unsigned CountBegin(unsigned) {
    ++timerBegun;
    return 0;
}
unsigned CountEnd(unsigned) {
    ++timerEnded;
    return 0;
}
// The timer's calls counted for as long as it lives.
struct CountedTimerCalls {
    CountedTimerCalls() : Before(TimerResolution::ReplaceCalls({CountBegin, CountEnd})) {}
    ~CountedTimerCalls() { TimerResolution::ReplaceCalls(Before); }
    TimerResolution::Calls Before;
};
}  // namespace

// Each step holds the system timer at a millisecond while it runs (on Windows
// its pauses would otherwise last a 15.6 ms tick each) and gives it back at its
// end: a window left open between steps holds nothing.
void SessionsTest::eachStepHoldsTheTimerWhileItRuns() {
    const auto sim = StartSimulator("127.0.0.109");
    WriteFile(Path("fw.hex"), HexImage(40));  // 3 packets
    const CountedTimerCalls counted;
    Open();
    Connect(QString::fromStdString(sim->Address()));
    Load(Path("fw.hex"));
    QCOMPARE(timerBegun.load(), timerEnded.load());
    QVERIFY(timerBegun > 0);  // the connect's steps

    const int begunBefore = timerBegun;
    int mostHeld = 0;
    QTimer sample;
    sample.setInterval(0);
    connect(&sample, &QTimer::timeout, this, [&] { mostHeld = std::max(mostHeld, timerBegun - timerEnded); });
    sample.start();
    Click("ButtonErase");
    Click("ButtonProgram");
    sample.stop();
    QCOMPARE(Log().last(), U("写入芯片 Write-成功 Successful"));
    QCOMPARE(mostHeld, 1);
    QCOMPARE(timerBegun - begunBefore, 2);
    QCOMPARE(timerBegun.load(), timerEnded.load());
}

std::unique_ptr<QObject> NewSessionsTest() { return std::make_unique<SessionsTest>(); }

}  // namespace bootload::testing

#include "SessionsTest.moc"
