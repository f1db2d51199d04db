// Drives the fleet window through a run for the documentation's screenshot:
// scans a range (or loads a hosts file), loads a firmware file, adds one more
// address by hand, updates all and saves a picture of the window once the run is over.
//
//   bootload-fleet-screenshot (--scan RANGE | --hosts FILE) [--add ADDR] --hex FILE --out PNG [--bind ADDR] [--fast]
//
// Prints what a scan said and listed ("scan: ...", one "listed: ADDRESS VERSION"
// line a controller), then the summary line; exit status 0 when the run ended and the picture was saved.
#include <QApplication>
#include <QCheckBox>
#include <QCommandLineParser>
#include <QPixmap>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <cstdio>

#include "window/AppSetup.h"
#include "window/FleetWindow.h"

using namespace bootload;

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    SetUpApplication();

    QCommandLineParser parser;
    const QCommandLineOption scan(QStringLiteral("scan"), QStringLiteral("Range to scan."), QStringLiteral("RANGE"));
    const QCommandLineOption hosts(QStringLiteral("hosts"), QStringLiteral("Hosts file."), QStringLiteral("FILE"));
    const QCommandLineOption add(QStringLiteral("add"), QStringLiteral("An address added by hand."),
                                 QStringLiteral("ADDR"));
    const QCommandLineOption hex(QStringLiteral("hex"), QStringLiteral("Firmware file."), QStringLiteral("FILE"));
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("PNG to write."), QStringLiteral("PNG"));
    const QCommandLineOption bind(QStringLiteral("bind"), QStringLiteral("Local address of the clients."),
                                  QStringLiteral("ADDR"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption fast(QStringLiteral("fast"), QStringLiteral("Tick the fast setting."));
    parser.addOptions({scan, hosts, add, hex, out, bind, fast});
    parser.process(app);
    if (parser.isSet(scan) == parser.isSet(hosts) || !parser.isSet(hex) || !parser.isSet(out)) {
        std::fprintf(stderr,
                     "usage: bootload-fleet-screenshot (--scan RANGE | --hosts FILE) [--add ADDR] --hex FILE "
                     "--out PNG [--bind ADDR] [--fast]\n");
        return 2;
    }

    FleetWindow window(parser.value(bind));
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "window not exposed\n");
        return 1;
    }
    QString problem;
    if (parser.isSet(hosts)) {
        problem = window.LoadHosts(parser.value(hosts));
    } else {
        QSignalSpy scanned(&window, &FleetWindow::ScanFinished);
        problem = window.Scan(parser.value(scan));
        if (problem.isEmpty() && !scanned.wait(60000)) problem = QStringLiteral("the scan did not end");
        if (problem.isEmpty()) {
            // What the scan said and listed: each controller that answered, with its version.
            std::printf("scan: %s\n", qPrintable(window.StatusText()));
            for (int row = 0; row < window.Model().rowCount(); ++row) {
                const update::ControllerResult& r = window.Model().Row(row).Result;
                std::printf("listed: %s %s\n", r.Address.c_str(), r.Version.c_str());
            }
        }
    }
    if (!problem.isEmpty() || !window.LoadFirmware(parser.value(hex))) {
        std::fprintf(stderr, "%s%s\n", qPrintable(problem), qPrintable(window.FirmwareText()));
        return 1;
    }
    if (parser.isSet(add)) window.AddAddresses(parser.value(add));
    if (parser.isSet(fast)) window.findChild<QCheckBox*>(QStringLiteral("fastCheck"))->setChecked(true);
    QSignalSpy finished(&window, &FleetWindow::RunFinished);
    QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("updateButton")), Qt::LeftButton);
    if (!window.Running()) {
        std::fprintf(stderr, "the run did not start\n");
        return 1;
    }
    if (!finished.wait(300000)) {
        std::fprintf(stderr, "the run did not end\n");
        return 1;
    }
    // The failed controller selected, its log beside the table.
    const std::vector<update::ControllerResult> results = window.Model().Results();
    for (const update::ControllerResult& r : results)
        if (!r.Ok && r.FailedStep == update::StepId::Verify) window.Table()->selectRow(window.Model().Find(r.Address));
    QTest::qWait(300);
    std::printf("%s\n", qPrintable(window.SummaryText()));
    if (!window.grab().save(parser.value(out), "PNG")) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(parser.value(out)));
        return 1;
    }
    return 0;
}
