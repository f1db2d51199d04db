// Drives the real window through a short session for the documentation's
// screenshot: types the controller's address, connects, loads a firmware file,
// erases, writes and verifies (and, with --run, starts the application), then
// saves a picture of the window. The window's log goes to standard output.
//
//   bootload-screenshot --controller ADDR --hex FILE --out PNG [--bind ADDR] [--run]
//
// Exit status 0 when every step logged success.
#include <QApplication>
#include <QCommandLineParser>
#include <QPixmap>
#include <QTest>
#include <cstdio>
#include <vector>

#include "tools/windowdriver/WindowDriver.h"
#include "window/AppSetup.h"
#include "window/QtPlatform.h"

using namespace bootload;

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    SetUpApplication();

    QCommandLineParser parser;
    const QCommandLineOption controller(QStringLiteral("controller"), QStringLiteral("Controller address."),
                                        QStringLiteral("ADDR"), QStringLiteral("127.0.0.2"));
    const QCommandLineOption hex(QStringLiteral("hex"), QStringLiteral("Firmware file."), QStringLiteral("FILE"));
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("PNG to write."), QStringLiteral("PNG"));
    const QCommandLineOption bind(QStringLiteral("bind"), QStringLiteral("Local address of the window's port."),
                                  QStringLiteral("ADDR"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption run(QStringLiteral("run"), QStringLiteral("Start the application at the end."));
    parser.addOptions({controller, hex, out, bind, run});
    parser.process(app);
    if (!parser.isSet(hex) || !parser.isSet(out)) {
        std::fprintf(stderr,
                     "usage: bootload-screenshot --controller ADDR --hex FILE --out PNG [--bind ADDR] [--run]\n");
        return 2;
    }

    ClientOptions options;
    options.LocalAddress = parser.value(bind).toStdString();
    options.LocalPort = 0;  // the controller answers to whatever port asked

    int rc = 0;
    {
        QtPlatform platform;
        testing::WindowDriver driver([&rc](const QString& why) {
            std::fprintf(stderr, "%s\n", qPrintable(why));
            rc = 1;
        });
        if (!driver.OpenWindow(platform, options)) {
            std::fprintf(stderr, "window not exposed\n");
            return 1;
        }
        const bool runApp = parser.isSet(run);
        const std::vector<const char*> steps =
            runApp ? std::vector{"ButtonErase", "ButtonProgram", "ButtonVerify", "ButtonRunApp"}
                   : std::vector{"ButtonErase", "ButtonProgram", "ButtonVerify"};
        driver.Connect(parser.value(controller));
        driver.Load(parser.value(hex));
        for (const char* step : steps) {
            if (!driver.Button(step)->isEnabled()) std::fprintf(stderr, "%s is disabled\n", step);
            driver.Click(step);
        }
        // The address and version lines, the load line and one a step.
        driver.WaitForLogLines(3 + static_cast<int>(steps.size()));
        driver.Form().EditIP->setFocus();
        QTest::qWait(1200);  // the clock pane catches up, everything repainted

        const QString log = driver.Form().Memo->toPlainText();
        std::printf("%s\n", qPrintable(log));
        if (log.count(QString::fromUtf8("-成功 Successful")) != static_cast<qsizetype>(steps.size()) + 1 ||
            log.contains(QString::fromUtf8("-失败 fail")))
            rc = 1;
        if (!driver.Form().grab().save(parser.value(out), "PNG")) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(parser.value(out)));
            rc = 1;
        }
    }
    return rc;
}
