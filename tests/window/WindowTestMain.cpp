// Runs the window's test classes in one program: all of them, or those that
// own the test functions named on the command line (CTest runs one function
// a process, see DiscoverQtTests.cmake). -functions lists the functions of
// every class, one "name()" a line, as a single Qt Test class does.
#include <QApplication>
#include <QMetaMethod>
#include <QTest>
#include <algorithm>
#include <cstdio>

#include "tests/window/WindowSuites.h"

namespace {

// A test function as Qt Test runs one: a private slot without arguments that
// is neither a data function nor one of the fixture's own.
bool IsTestFunction(const QMetaMethod& m) {
    if (m.methodType() != QMetaMethod::Slot || m.access() != QMetaMethod::Private || m.parameterCount() != 0 ||
        m.returnType() != QMetaType::Void)
        return false;
    const QByteArray name = m.name();
    return !name.isEmpty() && !name.endsWith("_data") && name != "initTestCase" && name != "cleanupTestCase" &&
           name != "init" && name != "cleanup";
}

QStringList TestFunctions(const QObject& suite) {
    QStringList names;
    const QMetaObject* meta = suite.metaObject();
    for (int i = 0; i < meta->methodCount(); ++i)
        if (IsTestFunction(meta->method(i))) names << QString::fromLatin1(meta->method(i).name());
    return names;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setAttribute(Qt::AA_Use96Dpi, true);
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    const auto suites = bootload::testing::WindowSuites();

    if (args.contains(QStringLiteral("-functions"))) {
        for (const auto& suite : suites)
            for (const QString& name : TestFunctions(*suite)) std::printf("%s()\n", qPrintable(name));
        return 0;
    }
    // The arguments that name a test function ("name" or "name:data tag"),
    // by the class that owns it.
    std::vector<QStringList> own(suites.size());
    QStringList named;
    for (qsizetype i = 1; i < args.size(); ++i)
        for (std::size_t k = 0; k < suites.size(); ++k)
            if (TestFunctions(*suites[k]).contains(args[i].section(u':', 0, 0))) {
                own[k] << args[i];
                named << args[i];
            }
    int failed = 0;
    for (std::size_t k = 0; k < suites.size(); ++k) {
        if (!named.isEmpty() && own[k].isEmpty()) continue;
        QStringList mine;
        for (const QString& a : args)
            if (!named.contains(a) || own[k].contains(a)) mine << a;
        failed += QTest::qExec(suites[k].get(), mine);
    }
    return std::min(failed, 127);
}
