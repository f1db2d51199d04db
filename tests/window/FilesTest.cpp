// Firmware files: the parts of a path, the load dialog, the error box of a
// file the reader refuses, and files dropped on the window (in the Windows
// shell's form too).
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTest>

#include "firmware/UAPHexEdit.h"
#include "tests/window/HexFiles.h"
#include "tests/window/WindowFixture.h"
#include "tests/window/WindowSuites.h"
#include "update/StepLog.h"
#include "window/FilePaths.h"

namespace bootload::testing {

class FilesTest : public WindowFixture {
    Q_OBJECT

private slots:
    void pathParts_data();
    void pathParts();
    void loadDialog();
    void conversionErrorBox();
    void drops_data();
    void drops();
    void dropsInWindowsForm();
};

// "\", "/" and ":" end the folder on every platform.
void FilesTest::pathParts_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("hex");
    QTest::newRow("Windows path") << "C:\\fw\\app.hex"
                                  << "C:\\fw\\"
                                  << "app.hex" << true;
    QTest::newRow("drive, no folder") << "C:app.HEX"
                                      << "C:"
                                      << "app.HEX" << true;
    QTest::newRow("POSIX path") << "/home/op/firmware/app.Hex"
                                << "/home/op/firmware/"
                                << "app.Hex" << true;
    QTest::newRow("mixed separators") << "fw/sub\\app.hex"
                                      << "fw/sub\\"
                                      << "app.hex" << true;
    QTest::newRow("name only") << "app.hex"
                               << ""
                               << "app.hex" << true;
    QTest::newRow("folder only") << "C:\\fw\\"
                                 << "C:\\fw\\"
                                 << "" << false;
    QTest::newRow("dot in the folder") << "fw.hex\\app"
                                       << "fw.hex\\"
                                       << "app" << false;
    QTest::newRow("other extension") << "/fw/app.hex.txt"
                                     << "/fw/"
                                     << "app.hex.txt" << false;
    QTest::newRow("empty") << ""
                           << ""
                           << "" << false;
}

void FilesTest::pathParts() {
    QFETCH(QString, path);
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(bool, hex);
    QCOMPARE(FolderPart(path), folder);
    QCOMPARE(FileNamePart(path), name);
    QCOMPARE(IsHexName(path), hex);
}

void FilesTest::loadDialog() {
    if (bootload::testing::UnderWine())
        QSKIP("under Wine the toolkit's file dialog does not come up (it waits on the drives' volume information)");
    const QString folder = Path(QStringLiteral("dialog"));
    QVERIFY(QDir().mkpath(folder));
    for (const char* name : {"a.hex", "B.HEX", "c.hEx", "d.txt"})
        WriteFile(folder + u'/' + QString::fromLatin1(name), HexImage(2));
    Open();
#ifdef Q_OS_WIN
    // Windows' own dialog cannot be driven from here; the toolkit's dialog
    // shows the same folder, name and filter that the window sets.
    Form().OpenDialog()->setOption(QFileDialog::DontUseNativeDialog);
#endif

    struct Seen {
        QString folder;
        QString name;
        QStringList listed;
        QString title;
        QStringList filters;
    };
    auto look = [](QFileDialog* dlg, Seen& seen) {
        seen.folder = dlg->directory().absolutePath();
        seen.name = dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
        seen.title = dlg->windowTitle();
        auto* types = dlg->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        for (int i = 0; i < types->count(); ++i) seen.filters << types->itemText(i);
        auto* view = dlg->findChild<QListView*>(QStringLiteral("listView"));
        if (!QTest::qWaitFor([&] { return view->model()->rowCount(view->rootIndex()) >= 3; }, 5000)) return;
        QTest::qWait(100);  // nothing more comes
        for (int r = 0; r < view->model()->rowCount(view->rootIndex()); ++r)
            seen.listed << view->model()->index(r, 0, view->rootIndex()).data().toString();
        seen.listed.sort(Qt::CaseInsensitive);
    };

    // The field names a file: the dialog opens in its folder with its name.
    Type("Editfile", folder + QStringLiteral("/a.hex"));
    Seen first;
    OnModal([&](QWidget* w) {
        auto* dlg = qobject_cast<QFileDialog*>(w);
        look(dlg, first);
        // The operator types another name and confirms.
        auto* name = dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        name->selectAll();
        QTest::keyClicks(name, QStringLiteral("B.HEX"));
        static_cast<QDialog*>(dlg)->accept();  // the file dialog's own accept, as its Open button does
    });
    Click("ButtonLoad");
    QCOMPARE(first.folder, folder);
    QCOMPARE(first.name, QStringLiteral("a.hex"));
    QCOMPARE(first.listed, (QStringList{"a.hex", "B.HEX", "c.hEx"}));  // the filter ignores letter case
    QCOMPARE(first.filters, QStringList{"Hex file"});
    // The chosen path in the platform's own form, in the field and in the log.
    const QString chosen = QDir::toNativeSeparators(folder + QStringLiteral("/B.HEX"));
    QCOMPARE(Get<QLineEdit>("Editfile")->text(), chosen);
    QCOMPARE(Log(), QStringList{U(steplog::LoadOK(4))});

    // Cancel changes nothing.
    OnModal([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
    Click("ButtonLoad");
    QCOMPARE(Get<QLineEdit>("Editfile")->text(), chosen);
    QCOMPARE(Log().size(), 1);

    // A blank field: the dialog opens as it was left.
    Type("Editfile", QStringLiteral("  "));
    Seen again;
    OnModal([&](QWidget* w) {
        auto* dlg = qobject_cast<QFileDialog*>(w);
        look(dlg, again);
        dlg->reject();
    });
    Click("ButtonLoad");
    QCOMPARE(again.folder, folder);
    QCOMPARE(again.name, QStringLiteral("B.HEX"));
    QCOMPARE(Get<QLineEdit>("Editfile")->text(), QStringLiteral("  "));
    QCOMPARE(Log().size(), 1);

    // A name without a folder: the dialog opens in the current folder, where
    // that name points, not where it was left.
    const QString current = Path(QStringLiteral("current"));
    QVERIFY(QDir().mkpath(current));
    const QString wasCurrent = QDir::currentPath();
    QVERIFY(QDir::setCurrent(current));
    Type("Editfile", QStringLiteral("a.hex"));
    Seen bare;
    OnModal([&](QWidget* w) {
        auto* dlg = qobject_cast<QFileDialog*>(w);
        bare.folder = dlg->directory().absolutePath();
        bare.name = dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
        dlg->reject();
    });
    Click("ButtonLoad");
    QDir::setCurrent(wasCurrent);
    QCOMPARE(bare.folder, QDir(current).absolutePath());
    QCOMPARE(bare.name, QStringLiteral("a.hex"));
    QCOMPARE(Log().size(), 1);
}

void FilesTest::conversionErrorBox() {
    const auto sim = StartSimulator("127.0.0.104");
    QByteArray bad = HexImage(3);
    bad[bad.indexOf("\n:10") + 12] = 'G';  // a data digit of the first data record
    WriteFile(Path("bad.hex"), bad);
    WriteFile(Path("good.hex"), HexImage(3));
    QString expected;
    try {
        THEXEditer reader;
        std::int32_t line = 0;
        reader.ReadHEXfile(Path("bad.hex").toStdString(), line);
        QFAIL("the reader took the file");
    } catch (const ConvertError& e) {
        expected = QString::fromUtf8(e.what()) + u'.';
    }

    TFormBootLoad& form = Open();
    Connect(QString::fromStdString(sim->Address()));
    Load(Path("good.hex"));
    QCOMPARE(EnabledSteps().size(), 5);
    const QStringList before = Log();

    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    OnModal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        box->accept();
    });
    Load(Path("bad.hex"));
    QCOMPARE(title, U(steplog::Title));
    QCOMPARE(text, expected);
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(Log(), before);  // nothing logged
    QCOMPARE(EnabledSteps(), QStringList());
    QVERIFY(!form.HexEditer().HexOK());
    QCOMPARE(EnabledAll(), (QStringList{"ButtonConnect", "ButtonLoad", "ButtonReload", "ButtonClear", "ButtonExit"}));

    // The next load brings the buttons back.
    Load(Path("good.hex"));
    QCOMPARE(EnabledSteps().size(), 5);
}

void FilesTest::drops_data() {
    QTest::addColumn<QStringList>("dropped");
    QTest::addColumn<int>("loaded");  // index into dropped, -1: none
    const QString deep = QStringLiteral(
        "a-folder-name-long-enough/to-make-the-whole-path/longer-than-ninety-nine/"
        "characters-which-the-old-tool-cut/firmware.hex");
    QTest::newRow("first .hex of several") << QStringList{"a.txt", "b.hex", "c.HEX"} << 1;
    QTest::newRow("letter case of the extension") << QStringList{"notes.hex.txt", "fw.HeX"} << 1;
    QTest::newRow("no hex file") << QStringList{"a.txt", "hex", "b.hexx"} << -1;
    QTest::newRow("whole long path") << QStringList{deep} << 0;
}

void FilesTest::drops() {
    QFETCH(QStringList, dropped);
    QFETCH(int, loaded);
    QStringList paths;
    for (const QString& name : dropped) {
        paths << Path(QStringLiteral("drop/") + name);
        QVERIFY(QDir().mkpath(QFileInfo(paths.back()).absolutePath()));
        WriteFile(paths.back(), HexImage(1));
    }
    TFormBootLoad& form = Open();
    Type("Editfile", QStringLiteral("kept"));
    // Dropped on the log, as an operator would; the window takes it.
    QVERIFY(Drop(paths, form.Memo->viewport()));
    if (loaded < 0) {
        QTest::qWait(100);
        QCOMPARE(Get<QLineEdit>("Editfile")->text(), QStringLiteral("kept"));
        QCOMPARE(Log(), QStringList());
    } else {
        QTRY_COMPARE(Log(), QStringList{U(steplog::LoadOK(3))});
        QCOMPARE(Get<QLineEdit>("Editfile")->text(), QDir::toNativeSeparators(paths[loaded]));
        QVERIFY(form.HexEditer().HexOK());
    }
}

// A file dropped from the Windows shell arrives as "C:\\folder\\file.hex": the
// field and the log show it with backslashes, folder names in Chinese
// included, and a path that does not exist fails with that name in the log.
void FilesTest::dropsInWindowsForm() {
#ifndef Q_OS_WIN
    QSKIP("the Windows shell's path form (drive letter, backslashes) exists only on Windows");
#else
    const QString file = QDir::toNativeSeparators(Path(QString::fromUtf8("shell/固件/App.HEX")));
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    WriteFile(file, HexImage(1));
    QVERIFY2(QRegularExpression(QStringLiteral("^[A-Za-z]:\\\\[^/]+$")).match(file).hasMatch(), qPrintable(file));
    const QString missing = QFileInfo(file).absolutePath().replace(u'/', u'\\') + QStringLiteral("\\missing.hex");

    TFormBootLoad& form = Open();
    QVERIFY(Drop({file}, form.Memo->viewport()));
    QTRY_COMPARE(Log(), QStringList{U(steplog::LoadOK(3))});
    QCOMPARE(Get<QLineEdit>("Editfile")->text(), file);
    QVERIFY(form.HexEditer().HexOK());

    QVERIFY(Drop({missing}, &form));
    QTRY_COMPARE(Log().size(), 3);  // the load's line, then the reader's reason on its own
    QCOMPARE(Log().at(1), U(steplog::LoadFail(missing.toStdString())));
    QCOMPARE(Log().back(), QStringLiteral("no such file"));
    QCOMPARE(Get<QLineEdit>("Editfile")->text(), missing);
    QVERIFY(!form.HexEditer().HexOK());
#endif
}

std::unique_ptr<QObject> NewFilesTest() { return std::make_unique<FilesTest>(); }

}  // namespace bootload::testing

#include "FilesTest.moc"
