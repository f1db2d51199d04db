// What every class of the window's tests shares: a window per test, opened
// on the offscreen platform with its UDP endpoint on 127.0.0.1 (an ephemeral
// port) and driven through WindowDriver; settings kept in a scratch folder,
// so no test reads or leaves the user's; scratch files beside them.
#pragma once

#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <string>

#include "tools/windowdriver/WindowDriver.h"
#include "window/QtPlatform.h"

namespace bootload::testing {

inline QString U(const std::string& s) { return QString::fromStdString(s); }
inline QString U(const char* s) { return QString::fromUtf8(s); }

class WindowFixture : public QObject, protected WindowDriver {
    Q_OBJECT

public:
    WindowFixture();

protected:
    TFormBootLoad& Open(const ClientOptions& options = Loopback());
    static ClientOptions Loopback();
    QtPlatform& Platform() const { return *FPlatform; }
    QString Path(const QString& name) const { return FDir.filePath(name); }

private slots:
    void initTestCase();
    void cleanup();

private:
    std::unique_ptr<QtPlatform> FPlatform;
    QTemporaryDir FDir;
};

}  // namespace bootload::testing
