// bootload-gui: the operator window.
//
//   bootload-gui [--bind ADDR]
//
// The window's client binds local UDP port 6234 on ADDR (all addresses by
// default) and talks to the controller from there.
#include <QApplication>
#include <QCommandLineParser>
#include <cstring>
#include <memory>

#include "update/StepLog.h"
#include "window/AppSetup.h"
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
    parser.process(*app);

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
