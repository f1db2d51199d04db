// The version pane: the FileVersion of the program's own version information,
// on Windows read from the executable's version resource.
#include <QCoreApplication>
#include <QTest>

#include "tests/window/HexFiles.h"
#include "tests/window/WindowFixture.h"
#include "tests/window/WindowSuites.h"
#include "window/FileVersion.h"

namespace bootload::testing {

class VersionTest : public WindowFixture {
    Q_OBJECT

private slots:
    void versionFromResource();
};

// The version pane shows the FileVersion of the program's own version
// information: on Windows read from the executable's version resource.
void VersionTest::versionFromResource() {
    TFormBootLoad& form = Open();
    QCOMPARE(form.VersionInfoStatus1->text(), ProgramFileVersion());
    QCOMPARE(QCoreApplication::applicationVersion(), ProgramFileVersion());
#ifndef Q_OS_WIN
    QCOMPARE(ProgramFileVersion(), QStringLiteral(BOOTLOAD_FILE_VERSION));
    QCOMPARE(FileVersionOf(QCoreApplication::applicationFilePath()), QString());
#else
    QCOMPARE(FileVersionOf(QCoreApplication::applicationFilePath()), QStringLiteral("2.0.0.1"));
    QCOMPARE(FileVersionOf(U(bootload::testing::BinPath("bootload-sim"))), QStringLiteral("2.0.0.1"));
    QCOMPARE(ProgramFileVersion(), QStringLiteral("2.0.0.1"));
    // A file without version information, and one that is not there.
    WriteFile(Path("plain.exe"), "MZ, but nothing else");
    QCOMPARE(FileVersionOf(Path("plain.exe")), QString());
    QCOMPARE(FileVersionOf(Path("absent.exe")), QString());
#endif
}

std::unique_ptr<QObject> NewVersionTest() { return std::make_unique<VersionTest>(); }

}  // namespace bootload::testing

#include "VersionTest.moc"
