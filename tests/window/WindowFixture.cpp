/*
 * Gives each window test its surroundings: application, settings folder and platform once per
 * class, a window on demand, and its closing after each test function or data row.
 */
#include "tests/window/WindowFixture.h"

#include <QSettings>
#include <QTest>

#include "window/AppSetup.h"

namespace bootload::testing {

// A driver failure is reported at this place, so the reason text has to name the step that failed.
WindowFixture::WindowFixture()
    : WindowDriver([](const QString& why) { QTest::qFail(qPrintable(why), __FILE__, __LINE__); }) {}

void WindowFixture::initTestCase() {
    SetUpApplication();
    QVERIFY(FDir.isValid());
    for (auto scope : {QSettings::UserScope, QSettings::SystemScope})
        for (auto format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, scope, FDir.filePath(QStringLiteral("settings")));
    FPlatform = std::make_unique<QtPlatform>();
}

void WindowFixture::cleanup() { CloseWindow(); }

TFormBootLoad& WindowFixture::Open(const ClientOptions& options) {
    OpenWindow(*FPlatform, options);
    return Form();
}

ClientOptions WindowFixture::Loopback() {
    ClientOptions o;
    o.LocalAddress = "127.0.0.1";
    o.LocalPort = 0;
    return o;
}

}  // namespace bootload::testing
