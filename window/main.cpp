// bootload-gui: the operator window.
//
//   bootload-gui [--bind ADDR]
//
// The window's client binds local UDP port 6234 on ADDR (all addresses by
// default) and talks to the controller from there.
#include <QApplication>
#include <QCommandLineParser>

#include "protocol/StepLog.h"
#include "window/AppSetup.h"
#include "window/QtPlatform.h"
#include "window/ULoadFrm.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    bootload::SetUpApplication();

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(bootload::steplog::Title));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption bind(QStringLiteral("bind"),
                                  QStringLiteral("Local address of the UDP port 6234 (default 0.0.0.0)."),
                                  QStringLiteral("ADDR"), QStringLiteral("0.0.0.0"));
    parser.addOption(bind);
    parser.process(app);

    bootload::TClientOptions options;
    options.LocalAddress = parser.value(bind).toStdString();

    int rc = 0;
    {
        bootload::TQtPlatform platform;
        bootload::FormBootLoad = new bootload::TFormBootLoad(platform, options);
        bootload::FormBootLoad->show();
        rc = QApplication::exec();
        delete bootload::FormBootLoad;
        bootload::FormBootLoad = nullptr;
        // The client lives until the end of the program, after the window.
        delete bootload::MyUDP;
        bootload::MyUDP = nullptr;
    }
    return rc;
}
