#include "window/AppSetup.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

#include "update/StepLog.h"
#include "window/FileVersion.h"

namespace bootload {

void SetUpApplication() {
    QApplication::setOrganizationName(QStringLiteral("bootload"));
    QApplication::setApplicationName(QStringLiteral("bootload-gui"));
    QApplication::setApplicationVersion(ProgramFileVersion());
    // The application title: the window's caption and the caption of error boxes.
    QApplication::setApplicationDisplayName(QString::fromUtf8(steplog::Title));
    // One look on every platform, and one that honours the write button's face colour
    // (not when only --help or --version is answered, without a window system).
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(style);
}

}  // namespace bootload
