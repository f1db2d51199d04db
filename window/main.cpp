// bootload-gui: the operator window.
//
//   bootload-gui [--bind ADDR]
//   bootload-gui --fleet [--bind ADDR] [--hosts FILE] [FIRMWARE.hex]
//
// The window's client binds local UDP port 6234 on ADDR (all addresses by
// default) and talks to the controller from there. --fleet opens the fleet
// window instead, whose clients bind free ports on ADDR, with the hosts file
// and the firmware file loaded when given.
#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <cstdio>
#include <cstring>
#include <memory>

#include "update/StepLog.h"
#include "window/AppSetup.h"
#include "window/FleetWindow.h"
#include "window/QtPlatform.h"
#include "window/ULoadFrm.h"

namespace {

// True when the command line asks only for the help or the version text, which
// need no window system (so they work without a display too).
bool AsksOnlyForText(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i)
        for (const char* flag : {"-h", "--help", "-?", "--help-all", "-v", "--version"})
            if (std::strcmp(argv[i], flag) == 0) return true;
    return false;
}

// The fleet window, with what the command line names loaded into it.
int RunFleet(const QString& bind, const QString& hosts, const QString& firmware) {
    bootload::FleetWindow window(bind);
    window.show();
    QString problems;
    if (!hosts.isEmpty()) problems += window.LoadHosts(hosts);
    if (!firmware.isEmpty() && !window.LoadFirmware(firmware))
        problems += (problems.isEmpty() ? QString() : QStringLiteral("\n")) + window.FirmwareText();
    if (!problems.isEmpty()) QMessageBox::warning(&window, window.windowTitle(), problems);
    return QApplication::exec();
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::unique_ptr<QCoreApplication> app = AsksOnlyForText(argc, argv)
                                                      ? std::make_unique<QCoreApplication>(argc, argv)
                                                      : std::make_unique<QApplication>(argc, argv);
    bootload::SetUpApplication();

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(bootload::steplog::Title));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption bind(QStringLiteral("bind"),
                                  QStringLiteral("Local address of the UDP port 6234 (default 0.0.0.0)."),
                                  QStringLiteral("ADDR"), QStringLiteral("0.0.0.0"));
    parser.addOption(bind);
    const QCommandLineOption fleet(QStringLiteral("fleet"),
                                   QStringLiteral("Open the fleet window: many controllers at once."));
    parser.addOption(fleet);
    const QCommandLineOption hosts(QStringLiteral("hosts"),
                                   QStringLiteral("Fleet window: controller addresses, one a line."),
                                   QStringLiteral("FILE"));
    parser.addOption(hosts);
    parser.addPositionalArgument(QStringLiteral("FIRMWARE"),
                                 QStringLiteral("The Intel HEX file, loaded as the window opens (either window)."),
                                 QStringLiteral("[FIRMWARE.hex]"));
    parser.process(*app);

    if (parser.isSet(fleet)) {
        const QStringList files = parser.positionalArguments();
        if (files.size() > 1) parser.showHelp(2);
        return RunFleet(parser.value(bind), parser.value(hosts), files.isEmpty() ? QString() : files.front());
    }
    if (parser.isSet(hosts)) {
        std::fputs("bootload-gui: --hosts belongs to the fleet window (--fleet)\n", stderr);
        return 2;
    }
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1) parser.showHelp(2);

    bootload::ClientOptions options;
    options.LocalAddress = parser.value(bind).toStdString();

    int rc = 0;
    {
        bootload::QtPlatform platform;
        bootload::FormBootLoad = new bootload::TFormBootLoad(platform, options);
        bootload::FormBootLoad->show();
        // Loaded as Reload loads it, with the load's log line.
        if (!files.isEmpty()) bootload::FormBootLoad->OpenFile(files.front());
        rc = QApplication::exec();
        delete bootload::FormBootLoad;
        bootload::FormBootLoad = nullptr;
        // The client lives until the end of the program, after the window.
        delete bootload::MyUDP;
        bootload::MyUDP = nullptr;
    }
    return rc;
}
