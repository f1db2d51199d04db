// The fleet window, driven for real on Qt's offscreen platform against a
// fleet of simulated controllers (bootload-sim as its own process, loopback
// only): update all with one silent and one bad-verify controller, the
// table, the summary, the log, the exports, and a stop in the middle of the
// write; a run the run itself refuses.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "firmware/UAPHexEdit.h"
#include "platform/Socket.h"
#include "protocol/AddressRange.h"
#include "protocol/FlashImage.h"
#include "protocol/Timing.h"
#include "tests/window/HexFiles.h"
#include "tools/process/SimProcess.h"
#include "tools/process/TestHost.h"
#include "update/FileCheck.h"
#include "update/RunChecks.h"
#include "window/AppSetup.h"
#include "window/FleetLog.h"
#include "window/FleetRun.h"
#include "window/FleetWindow.h"

using namespace bootload;
using bootload::testing::SimProcess;

namespace {

constexpr int Controllers = 16;
constexpr int SilentAt = 7;
constexpr int BadVerifyAt = 10;

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class FleetWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void updateAll();
    void stopMidWrite();
    void refusals();
    void scanTries();
    void names();
    void guides();
    void refusedRun();

private:
    // The fleet from FBase.2 on (each test its own block, so that tests run side by side).
    std::string Address(int i) const { return FBase + std::to_string(2 + i); }
    // The fleet with its silent and its bad-verify controller, dumping every flash on exit.
    void StartFleet() {
        FSim = std::make_unique<SimProcess>(std::vector<std::string>{
            "--bind", Address(0), "--port", "6234", "--controllers", std::to_string(Controllers), "--silent", Silent,
            "--bad-verify", BadVerify, "--flash-dump", Path("flash.bin").toStdString()});
    }
    // Scans the fleet's block: every controller but the silent one answers,
    // with its version; then the silent one is added by hand.
    void ScanFleet() {
        const QString range = QString::fromStdString(Address(0) + "-" + std::to_string(2 + Controllers - 1));
        QSignalSpy finished(FWindow.get(), &FleetWindow::ScanFinished);
        QCOMPARE(FWindow->Scan(range), QString());
        QVERIFY(finished.wait(30000));
        QCOMPARE(Get<QLabel>("fleetStatus")->text(),
                 QStringLiteral("%1 of %2 addresses answered").arg(Controllers - 1).arg(Controllers));
        QCOMPARE(FWindow->Model().rowCount(), Controllers - 1);
        QCOMPARE(RowOf(Silent), -1);
        for (int i = 0; i < FWindow->Model().rowCount(); ++i)
            QCOMPARE(FWindow->Model().Row(i).Result.Version, std::string("1.2"));
        QCOMPARE(FWindow->AddAddresses(QString::fromStdString(Silent)), QString());
        QCOMPARE(FWindow->Model().rowCount(), Controllers);
    }
    // The same list from a hosts file.
    void ListFleet() {
        QString hosts;
        for (int i = 0; i < Controllers; ++i)
            if (Address(i) != Silent) hosts += QString::fromStdString(Address(i)) + u'\n';
        bootload::testing::WriteFile(Path("hosts.txt"), hosts.toUtf8());
        QCOMPARE(FWindow->LoadHosts(Path("hosts.txt")), QString());
        QCOMPARE(FWindow->Model().rowCount(), Controllers - 1);
        QCOMPARE(FWindow->AddAddresses(QString::fromStdString(Silent)), QString());
        QCOMPARE(FWindow->Model().rowCount(), Controllers);
    }
    int RowOf(const std::string& address) const { return FWindow->Model().Find(address); }
    const FleetModel::ControllerRow& Row(const std::string& address) const {
        return FWindow->Model().Row(RowOf(address));
    }
    template <typename T>
    T* Get(const char* name) const {
        T* w = FWindow->findChild<T*>(QString::fromLatin1(name));
        if (w == nullptr) qFatal("no control %s", name);
        return w;
    }
    QString Path(const QString& name) const { return FDir.filePath(name); }
    bool WaitForEnd(int ms) {
        if (!FWindow->Running()) return true;
        QSignalSpy spy(FWindow.get(), &FleetWindow::RunFinished);
        return spy.wait(ms);
    }

    QTemporaryDir FDir;
    std::string FBase;
    std::string Silent;
    std::string BadVerify;
    std::unique_ptr<SimProcess> FSim;
    std::unique_ptr<FleetWindow> FWindow;
};

void FleetWindowTest::initTestCase() {
    SetUpApplication();
    QVERIFY(FDir.isValid());
    // The window records its runs in the history of the test's own folder.
    qputenv("XDG_STATE_HOME", FDir.path().toLocal8Bit());
}

void FleetWindowTest::init() {
    if (bootload::testing::UnderWine()) QSKIP("Wine sends from 127.0.0.1 whatever loopback address a socket asks for");
    const QByteArray test = QTest::currentTestFunction();
    FBase = test == "updateAll" ? "127.0.40." : test == "names" ? "127.0.42." : "127.0.41.";
    Silent = Address(SilentAt);
    BadVerify = Address(BadVerifyAt);
    FWindow = std::make_unique<FleetWindow>(QStringLiteral("127.0.0.1"));
    FWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(FWindow.get()));
    FWindow->activateWindow();  // the shortcuts (Ctrl+U, Esc) belong to the active window
    QVERIFY(QTest::qWaitForWindowActive(FWindow.get()));
}

void FleetWindowTest::cleanup() {
    FWindow.reset();
    FSim.reset();
}

void FleetWindowTest::updateAll() {
    // A file of 600 data records: short enough for 16 writes side by side.
    bootload::testing::WriteFile(Path("fleet.hex"), bootload::testing::HexImage(600, 7));
    QVERIFY(FWindow->LoadFirmware(Path("fleet.hex")));
    QVERIFY2(FWindow->FirmwareText().startsWith(QStringLiteral("lines: 602, start: 0x9D000000, size: 9600, crc: ")),
             qPrintable(FWindow->FirmwareText()));
    StartFleet();
    ScanFleet();
    Get<QCheckBox>("fastCheck")->setChecked(true);

    QTest::keyClick(FWindow->Table(), Qt::Key_U, Qt::ControlModifier);
    QTRY_VERIFY(FWindow->Running());  // a shortcut clicks its button a moment later
    QVERIFY(!Get<QPushButton>("updateButton")->isEnabled());
    QVERIFY(Get<QPushButton>("stopButton")->isEnabled());
    QVERIFY(WaitForEnd(60000));

    QCOMPARE(FWindow->SummaryText(), QStringLiteral("14 of 16 succeeded, 2 failed"));
    for (int i = 0; i < Controllers; ++i) {
        const std::string address = Address(i);
        const FleetModel::ControllerRow& row = Row(address);
        const QString where = QString::fromStdString(address);
        if (address == Silent) {
            QCOMPARE(row.State, FleetModel::Failed);
            QCOMPARE(row.Step, QStringLiteral("version"));
            QVERIFY2(row.Result.Reason.starts_with("no answer from " + Silent + ":6234"), row.Result.Reason.c_str());
        } else if (address == BadVerify) {
            QCOMPARE(row.State, FleetModel::Failed);
            QCOMPARE(row.Step, QStringLiteral("verify"));
            QVERIFY2(row.Result.Reason.find("CRC") != std::string::npos, row.Result.Reason.c_str());
            QCOMPARE(row.Percent, 100);
        } else {
            QVERIFY2(row.State == FleetModel::Succeeded, qPrintable(where));
            QCOMPARE(QString::fromStdString(row.Result.Version), QStringLiteral("1.2"));
            QCOMPARE(row.Percent, 100);
            QCOMPARE(row.Step, QStringLiteral("run"));
            QCOMPARE(row.Result.Attempts, 1);
        }
        // Every row shows its result in the table, and those updated the file as their last firmware.
        const QModelIndex result = FWindow->Model().index(RowOf(address), FleetModel::ColResult);
        QCOMPARE(result.data().toString(), StateText(row.State));
        const QString last = FWindow->Model().index(RowOf(address), FleetModel::ColLastFirmware).data().toString();
        QVERIFY2(row.State == FleetModel::Succeeded ? last.startsWith(QStringLiteral("fleet.hex 20")) : last.isEmpty(),
                 qPrintable(where + u' ' + last));
    }

    // The log: every controller's lines, prefixed by its address; narrowed to the selected one.
    const QString all = FWindow->Log()->Text();
    QVERIFY(all.contains(QString::fromStdString(Address(0)) + u' '));
    QVERIFY(all.contains(QString::fromUtf8("写入芯片 Write-成功 Successful")));
    QVERIFY(all.contains(QString::fromStdString(BadVerify) + u' '));
    FWindow->Table()->selectRow(RowOf(BadVerify));
    FWindow->Log()->OnlySelected()->setChecked(true);
    const QStringList narrowed = FWindow->Log()->Text().split(u'\n');
    QVERIFY(narrowed.size() >= 5);
    for (const QString& line : narrowed)
        QVERIFY2(line.startsWith(QString::fromStdString(BadVerify) + u' '), qPrintable(line));
    QVERIFY(FWindow->Log()->Text().contains(QString::fromUtf8("-失败 fail")));

    // The exports parse and say the same.
    QVERIFY(FWindow->ExportJson(Path("report.json")));
    const auto summary = nlohmann::json::parse(ReadAll(Path("report.json")).toStdString());
    QCOMPARE(summary["event"].get<std::string>(), std::string("summary"));
    // What was sent, by what, and when, beside the controllers.
    QCOMPARE(summary["run"]["firmware"].get<std::string>(), Path("fleet.hex").toStdString());
    QVERIFY(summary["run"]["crc"].is_number_integer());
    QCOMPARE(summary["run"]["tool"].get<std::string>(), std::string("bootload ") + BOOTLOAD_FILE_VERSION);
    QVERIFY(!summary["run"]["exported"].get<std::string>().empty());
    QCOMPARE(summary["controllers"].size(), std::size_t{Controllers});
    QVERIFY(!summary.contains("interrupted"));
    int ok = 0;
    for (const auto& c : summary["controllers"]) {
        ok += c["ok"].get<bool>() ? 1 : 0;
        QCOMPARE(c["attempts"].get<int>(), 1);  // the controller's own count, as the table shows it
        QVERIFY(c["resent"].is_number_integer());
        if (c["ok"].get<bool>()) QCOMPARE(c["version"].get<std::string>(), std::string("1.2"));
        if (c["address"] == Silent) QCOMPARE(c["step"].get<std::string>(), std::string("version"));
        if (c["address"] == BadVerify) QCOMPARE(c["step"].get<std::string>(), std::string("verify"));
    }
    QCOMPARE(ok, 14);
    QVERIFY(FWindow->ExportCsv(Path("report.csv")));
    const QStringList csv =
        QString::fromUtf8(ReadAll(Path("report.csv"))).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(csv.size(), Controllers + 1);
    QCOMPARE(csv.front(),
             QStringLiteral("address,version,result,step,reason,attempts,seconds,firmware,crc,tool,exported"));
    QVERIFY(
        csv.contains(QString::fromStdString(Address(1)) + QStringLiteral(",1.2,ok,,,1,") + csv[2].section(u',', 6)));
    QCOMPARE(csv[1].section(u',', 7, 9), Path("fleet.hex") + u',' + QString::number(summary["run"]["crc"].get<int>()) +
                                             QStringLiteral(",bootload ") + QStringLiteral(BOOTLOAD_FILE_VERSION));
    const QString silentLine = QString::fromStdString(Silent) + QStringLiteral(",,FAILED,version,no answer from ");
    QVERIFY2(std::any_of(csv.begin(), csv.end(), [&](const QString& l) { return l.startsWith(silentLine); }),
             qPrintable(csv.join(u'\n')));

    // The failed rows stand out, Select failed picks exactly them, and the
    // table sorts by a column with the selection following its rows.
    QVERIFY(FWindow->Model().index(RowOf(Silent), FleetModel::ColReason).data(Qt::BackgroundRole).isValid());
    QVERIFY(!FWindow->Model().index(RowOf(Address(0)), FleetModel::ColReason).data(Qt::BackgroundRole).isValid());
    Get<QPushButton>("selectFailedButton")->click();
    const auto selected = [this] {
        QStringList addresses;
        for (const QModelIndex& i : FWindow->Table()->selectionModel()->selectedRows())
            addresses << QString::fromStdString(FWindow->Model().Row(i.row()).Result.Address);
        addresses.sort();
        return addresses;
    };
    QStringList failedOnes{QString::fromStdString(Silent), QString::fromStdString(BadVerify)};
    failedOnes.sort();
    QCOMPARE(selected(), failedOnes);
    FWindow->Table()->sortByColumn(FleetModel::ColResult, Qt::DescendingOrder);
    QCOMPARE(FWindow->Model().Row(0).State, FleetModel::Failed);
    QCOMPARE(FWindow->Model().Row(1).State, FleetModel::Failed);
    QCOMPARE(selected(), failedOnes);
    FWindow->Table()->sortByColumn(FleetModel::ColAddress, Qt::AscendingOrder);
    for (int i = 0; i < Controllers; ++i) QCOMPARE(FWindow->Model().Row(i).Result.Address, Address(i));

    // Copy failed addresses: a hosts file of the two.
    FWindow->Table()->clearSelection();
    // In the table's order, sorted by address above.
    QCOMPARE(FWindow->CopyFailed(), QString::fromStdString(Silent + "\n" + BadVerify + "\n"));
    QCOMPARE(QApplication::clipboard()->text(), FWindow->CopyFailed());

    // Another window finds the last firmware in the history as a row is added.
    FleetWindow other(QStringLiteral("127.0.0.1"));
    QCOMPARE(other.AddAddresses(QString::fromStdString(Address(0))), QString());
    QTRY_VERIFY(other.Model()
                    .index(0, FleetModel::ColLastFirmware)
                    .data()
                    .toString()
                    .startsWith(QStringLiteral("fleet.hex 20")));

    // Again with the same file: the controllers that hold it are only
    // started (skip current is the window's default); the one whose verify
    // answers are wrong is updated again and fails again.
    QVERIFY(Get<QCheckBox>("skipCurrentCheck")->isChecked());
    FWindow->Table()->clearSelection();
    FWindow->Log()->OnlySelected()->setChecked(false);
    const auto before = static_cast<int>(FWindow->Log()->Text().count(u'\n')) + 1;
    QTest::mouseClick(Get<QPushButton>("updateButton"), Qt::LeftButton);
    QVERIFY(WaitForEnd(60000));
    // A controller found not current says why in the log.
    const auto notCurrent = [this, before] {
        FWindow->Log()->OnlySelected()->setChecked(false);
        QStringList lines = FWindow->Log()->Text().split(u'\n').mid(before);
        return lines.filter(QString::fromUtf8("不是此固件")).join(u'\n');
    };
    QVERIFY2(FWindow->SummaryText() == QStringLiteral("14 of 16 succeeded (14 already current), 2 failed"),
             qPrintable(FWindow->SummaryText() + u'\n' + notCurrent()));
    for (int i = 0; i < Controllers; ++i) {
        if (Address(i) == Silent || Address(i) == BadVerify) continue;
        QCOMPARE(FWindow->Model().index(RowOf(Address(i)), FleetModel::ColResult).data().toString(),
                 QStringLiteral("current"));
    }
    QCOMPARE(Row(BadVerify).Step, QStringLiteral("verify"));

    // Every controller that succeeded holds the file's image.
    QCOMPARE(FSim->Stop(), 0);
    THEXEditer hex;
    std::int32_t lines = 0;
    QVERIFY(hex.ReadHEXfile(Path("fleet.hex").toStdString(), lines));
    std::vector<std::uint8_t> image(FlashImageSize);
    BuildFlashImage(hex, image.data());
    for (int i = 0; i < Controllers; ++i) {
        if (Address(i) == Silent || Address(i) == BadVerify) continue;
        const QByteArray flash = ReadAll(Path(QStringLiteral("flash.bin.") + QString::fromStdString(Address(i))));
        QVERIFY2(flash.size() == static_cast<qsizetype>(image.size()) &&
                     std::equal(image.begin(), image.end(), reinterpret_cast<const std::uint8_t*>(flash.constData())),
                 Address(i).c_str());
    }
}

void FleetWindowTest::stopMidWrite() {
    // The sample file (16389 lines), two controllers at a time: the rest wait.
    QVERIFY(FWindow->LoadFirmware(QStringLiteral(BOOTLOAD_SOURCE_DIR "/firmware/samples/app.hex")));
    StartFleet();
    ListFleet();
    Get<QSpinBox>("parallelSpin")->setValue(2);
    QTest::mouseClick(Get<QPushButton>("updateButton"), Qt::LeftButton);
    const auto writing = [this] {
        for (int i = 0; i < FWindow->Model().rowCount(); ++i)
            if (FWindow->Model().Row(i).Percent > 0) return true;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(writing(), 30000);
    // Stopping now leaves controllers part-written: the window asks first (default: no).
    QString asked;
    bool noByDefault = false;
    QTimer answer;
    answer.setInterval(20);
    connect(&answer, &QTimer::timeout, this, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (box == nullptr || !box->isVisible() || box->objectName() != QStringLiteral("stopBox")) continue;
            asked = box->text();
            noByDefault = box->defaultButton() == box->button(QMessageBox::No);
            answer.stop();
            box->button(QMessageBox::Yes)->click();
            return;
        }
    });
    answer.start();
    auto* stop = Get<QPushButton>("stopButton");
    QCOMPARE(stop->shortcut(), QKeySequence(Qt::Key_Escape));  // Esc again answers the question with no
    QTest::mouseClick(stop, Qt::LeftButton);
    QVERIFY2(asked.contains(QStringLiteral("without a whole application")), qPrintable(asked));
    QVERIFY(noByDefault);
    QVERIFY(WaitForEnd(30000));

    int interrupted = 0;
    int midWrite = 0;
    for (int i = 0; i < FWindow->Model().rowCount(); ++i) {
        const FleetModel::ControllerRow& row = FWindow->Model().Row(i);
        QVERIFY2(row.HasResult, row.Result.Address.c_str());
        QVERIFY2(row.State != FleetModel::Succeeded || row.Percent == 100, row.Result.Address.c_str());
        if (row.State != FleetModel::Interrupted) continue;
        ++interrupted;
        if (row.Percent > 0 && row.Percent < 100) {
            ++midWrite;
            QCOMPARE(row.Result.Reason, std::string("interrupted during write"));
        }
    }
    QVERIFY2(midWrite >= 1, qPrintable(FWindow->SummaryText()));
    QVERIFY2(interrupted >= Controllers - 4, qPrintable(FWindow->SummaryText()));
    QVERIFY2(FWindow->SummaryText().endsWith(QStringLiteral(", %1 interrupted").arg(interrupted)),
             qPrintable(FWindow->SummaryText()));
    // The export says the run was interrupted; the controllers never begun were sent nothing.
    QVERIFY(FWindow->ExportJson(Path("stopped.json")));
    const auto summary = nlohmann::json::parse(ReadAll(Path("stopped.json")).toStdString());
    QCOMPARE(summary["interrupted"].get<bool>(), true);
    int notBegun = 0;
    for (const auto& c : summary["controllers"])
        if (c["reason"] == "interrupted before it began") {
            ++notBegun;
            QCOMPARE(c["attempts"].get<int>(), 0);
        }
    QVERIFY2(notBegun >= 1, summary.dump().c_str());
    // Interrupted controllers are listed for a re-run.
    QVERIFY(FWindow->CopyFailed().split(u'\n', Qt::SkipEmptyParts).size() >= interrupted);
    QVERIFY(Get<QPushButton>("updateButton")->isEnabled());
}

// An empty window says what to do; Update all says why it is disabled; a
// refused firmware file leaves the good one loaded; exports offer a name.
void FleetWindowTest::guides() {
    auto* update = Get<QPushButton>("updateButton");
    QVERIFY(FWindow->HintText().contains(QStringLiteral("Update all")));
    QVERIFY2(update->toolTip().contains(QStringLiteral("firmware file")), qPrintable(update->toolTip()));
    bootload::testing::WriteFile(Path("good.hex"), bootload::testing::HexImage(20, 3));
    QVERIFY(FWindow->LoadFirmware(Path("good.hex")));
    QVERIFY2(update->toolTip().contains(QStringLiteral("Add controllers first")), qPrintable(update->toolTip()));
    QCOMPARE(FWindow->AddAddresses(QString::fromStdString(Address(0))), QString());
    QCOMPARE(FWindow->HintText(), QString());
    QVERIFY2(update->toolTip().startsWith(QStringLiteral("Update the selected")), qPrintable(update->toolTip()));

    const QString figures = FWindow->FirmwareText();
    bootload::testing::WriteFile(Path("no-end.hex"), ":020000041D00DD\n:0400000000000000FC\n");
    QVERIFY(!FWindow->LoadFirmware(Path("no-end.hex")));
    QCOMPARE(FWindow->FirmwareText(), figures);
    QCOMPARE(FWindow->StatusText(), Path("no-end.hex") + QStringLiteral(": ") + bootload::update::NoEndRecordText +
                                        QStringLiteral("; still loaded: ") + Path("good.hex"));
    QVERIFY(update->isEnabled());

    QVERIFY(QRegularExpression(QStringLiteral("^fleet-\\d{8}-\\d{4}\\.csv$"))
                .match(FleetWindow::DefaultExportName(QStringLiteral("csv")))
                .hasMatch());
}

// The scan asks an address that does not answer as often as "scan tries"
// says (the command line's --tries; 2 unless set): a socket where the
// controller would be counts the requests.
void FleetWindowTest::scanTries() {
    auto* tries = Get<QSpinBox>("scanTriesSpin");
    QCOMPARE(tries->value(), Timing.ScanTries);
    QCOMPARE(tries->minimum(), Timing.ScanTriesLowest);
    QCOMPARE(tries->maximum(), Timing.ScanTriesHighest);
    const std::string silent = bootload::testing::TestLoopback("127.0.43.9");
    UdpSocket recorder(silent, 6234);
    for (const int asks : {Timing.ScanTriesHighest, 1}) {
        tries->setValue(asks);
        QSignalSpy finished(FWindow.get(), &FleetWindow::ScanFinished);
        QCOMPARE(FWindow->Scan(QString::fromStdString(silent)), QString());
        QVERIFY(finished.wait(30000));
        QCOMPARE(Get<QLabel>("fleetStatus")->text(), QStringLiteral("0 of 1 addresses answered"));
        int requests = 0;
        std::uint8_t buf[256];
        for (sockaddr_in from{}; recorder.TakeReady(buf, sizeof buf, from) >= 0;) ++requests;
        QCOMPARE(requests, asks);
    }
}

void FleetWindowTest::refusals() {
    // What the list refuses says why in the range parser's words, as `bootload scan` does.
    for (const char* bad : {"127.0.0.300", "127.0.0.0/15", "127.0.0.9-3", "not_a_host"}) {
        const QString why = QString::fromStdString(ParseAddressRange(bad).Error);
        QVERIFY2(!why.isEmpty(), bad);
        QCOMPARE(FWindow->AddAddresses(QString::fromLatin1(bad)), why);
        QCOMPARE(FWindow->Scan(QString::fromLatin1(bad)), why);
    }
    QCOMPARE(FWindow->Model().rowCount(), 0);
    // An address, a range (one address of it listed already) and a block.
    QCOMPARE(FWindow->AddAddresses(QStringLiteral("127.0.0.2")), QString());
    QCOMPARE(FWindow->AddAddresses(QStringLiteral(" 127.0.0.002 ")), QStringLiteral("127.0.0.002 is listed already"));
    QCOMPARE(FWindow->AddAddresses(QStringLiteral("127.0.0.1-4")), QString());
    QCOMPARE(FWindow->AddAddresses(QStringLiteral("127.0.1.0/30")), QString());
    QCOMPARE(FWindow->Model().rowCount(), 8);
    QCOMPARE(FWindow->Model().Row(0).Result.Address, std::string("127.0.0.2"));
    QCOMPARE(FWindow->Model().Row(7).Result.Address, std::string("127.0.1.3"));

    bootload::testing::WriteFile(Path("bad-hosts.txt"), "127.0.0.3\nnot an address\n");
    QCOMPARE(
        FWindow->LoadHosts(Path("bad-hosts.txt")),
        Path("bad-hosts.txt") + QStringLiteral(": line 2: \"not an address\" is not an IPv4 address or a host name"));
    QCOMPARE(FWindow->Model().rowCount(), 8);
    bootload::testing::WriteFile(Path("cut.hex"), ":020000041D00DD\n:10000000ZZ\n");
    QVERIFY(!FWindow->LoadFirmware(Path("cut.hex")));
    QVERIFY2(FWindow->FirmwareText().startsWith(Path("cut.hex") + QStringLiteral(": line 2: ")),
             qPrintable(FWindow->FirmwareText()));
    QVERIFY(!Get<QPushButton>("updateButton")->isEnabled());
    // A file the checks refuse (its end record missing) is not sent either.
    bootload::testing::WriteFile(Path("no-end.hex"), ":020000041D00DD\n:0400000000000000FC\n");
    QVERIFY(!FWindow->LoadFirmware(Path("no-end.hex")));
    QCOMPARE(FWindow->FirmwareText(), Path("no-end.hex") + QStringLiteral(": ") + bootload::update::NoEndRecordText);
    QVERIFY(!Get<QPushButton>("updateButton")->isEnabled());
}

// A run the window asks for that the run cannot do is refused by the run
// itself, in its own words, before any controller is asked: the window's run
// ends refused, with no event and no request on the wire.
void FleetWindowTest::refusedRun() {
    bootload::testing::WriteFile(Path("refused.hex"), bootload::testing::HexImage(4, 3));
    THEXEditer hex;
    const update::FileCheck check = update::LoadAndCheck(hex, Path("refused.hex").toStdString());
    QVERIFY(check.Ok());
    const std::string address = bootload::testing::TestLoopback("127.0.41.60");
    UdpSocket controller(address, 0);
    FleetRun run;
    int events = 0;
    QString error;
    bool refused = false;
    bool finished = false;
    run.OnEvent = [&](const update::Event&) { ++events; };
    run.OnFinished = [&](const QString& text, bool wasRefused) {
        error = text;
        refused = wasRefused;
        finished = true;
    };
    FleetSettings settings;
    settings.Parallel = update::MaxParallel + 1;
    settings.Bind = "127.0.0.1";
    settings.Port = controller.LocalPort();
    run.Start({address}, hex, check, settings);
    QTRY_VERIFY_WITH_TIMEOUT(finished, 10000);
    QVERIFY(refused);
    QCOMPARE(error, QStringLiteral("--parallel: 1025 is not a whole number from 1 to 1024"));
    QCOMPARE(events, 0);
    std::uint8_t buf[64];
    sockaddr_in from{};
    QVERIFY(controller.TakeReady(buf, sizeof buf, from) < 0);
}

void FleetWindowTest::names() {
    // Names are looked up on the run's thread: a row whose name does not
    // resolve fails alone, before anything is sent to it; the others go on.
    const std::string unknown = "no-such-controller.invalid";
    bootload::testing::WriteFile(Path("names.hex"), bootload::testing::HexImage(40, 3));
    QVERIFY(FWindow->LoadFirmware(Path("names.hex")));
    FSim = std::make_unique<SimProcess>(
        std::vector<std::string>{"--bind", Address(0), "--port", "6234", "--controllers", "2"});
    for (const std::string& host : {Address(0), unknown, Address(1)})
        QCOMPARE(FWindow->AddAddresses(QString::fromStdString(host)), QString());
    Get<QCheckBox>("fastCheck")->setChecked(true);
    QTest::mouseClick(Get<QPushButton>("updateButton"), Qt::LeftButton);
    QVERIFY(WaitForEnd(60000));
    QCOMPARE(FWindow->SummaryText(), QStringLiteral("2 of 3 succeeded, 1 failed"));
    const FleetModel::ControllerRow& bad = Row(unknown);
    QCOMPARE(bad.State, FleetModel::Failed);
    QCOMPARE(bad.Result.Reason, std::string("the name does not resolve (Socket Error # 11001 Host not found.)"));
    QCOMPARE(bad.Result.Attempts, 0);
    QCOMPARE(Row(Address(0)).State, FleetModel::Succeeded);
    QCOMPARE(Row(Address(1)).State, FleetModel::Succeeded);
}

QTEST_MAIN(FleetWindowTest)
#include "FleetWindowTest.moc"
