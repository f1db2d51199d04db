#include "tests/window/WindowFixture.h"

#include <QSettings>
#include <QTest>

#include "window/AppSetup.h"

namespace bootload::testing {

TWindowFixture::TWindowFixture()
    : TWindowDriver([](const QString& why) { QTest::qFail(qPrintable(why), __FILE__, __LINE__); }) {}

void TWindowFixture::initTestCase() {
    SetUpApplication();
    QVERIFY(FDir.isValid());
    for (auto scope : {QSettings::UserScope, QSettings::SystemScope})
        for (auto format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, scope, FDir.filePath(QStringLiteral("settings")));
    FPlatform = std::make_unique<TQtPlatform>();
}

void TWindowFixture::cleanup() { CloseWindow(); }

TFormBootLoad& TWindowFixture::Open(const TClientOptions& options) {
    OpenWindow(*FPlatform, options);
    return Form();
}

TClientOptions TWindowFixture::Loopback() {
    TClientOptions o;
    o.LocalAddress = "127.0.0.1";
    o.LocalPort = 0;
    return o;
}

}  // namespace bootload::testing
