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

#include "window/AppSetup.h"
#include "window/QtPlatform.h"
#include "window/ULoadFrm.h"

using namespace bootload;

namespace {

void Type(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

void Click(QPushButton* button) {
    if (!button->isEnabled()) std::fprintf(stderr, "%s is disabled\n", qPrintable(button->objectName()));
    QTest::mouseClick(button, Qt::LeftButton);
}

}  // namespace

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

    TClientOptions options;
    options.LocalAddress = parser.value(bind).toStdString();
    options.LocalPort = 0;  // the controller answers to whatever port asked

    int rc = 0;
    {
        TQtPlatform platform;
        FormBootLoad = new TFormBootLoad(platform, options);
        TFormBootLoad& form = *FormBootLoad;
        form.show();
        if (!QTest::qWaitForWindowExposed(&form)) {
            std::fprintf(stderr, "window not exposed\n");
            return 1;
        }
        Type(form.EditIP, parser.value(controller));
        Click(form.ButtonConnect);
        Type(form.Editfile, parser.value(hex));
        Click(form.ButtonReload);
        Click(form.ButtonErase);
        Click(form.ButtonProgram);
        Click(form.ButtonVerify);
        const bool runApp = parser.isSet(run);
        if (runApp) Click(form.ButtonRunApp);
        form.EditIP->setFocus();
        QTest::qWait(1200);  // the clock pane catches up, everything repainted

        const QString log = form.Memo->toPlainText();
        std::printf("%s\n", qPrintable(log));
        const qsizetype steps = runApp ? 5 : 4;
        if (log.count(QString::fromUtf8("-成功 Successful")) != steps || log.contains(QString::fromUtf8("-失败 fail")))
            rc = 1;
        if (!form.grab().save(parser.value(out), "PNG")) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(parser.value(out)));
            rc = 1;
        }
        delete FormBootLoad;
        FormBootLoad = nullptr;
        delete MyUDP;
        MyUDP = nullptr;
    }
    return rc;
}
