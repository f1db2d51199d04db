/*
 * Plays the operator against one real form: it finds controls by object name, sends them Qt Test
 * input and reads the outcome back from the log memo. OpenWindow has to come first, since the
 * other window calls go through FForm. Connect and Load are built from Type and Click, and they
 * return without waiting for the work they start; WaitForLogLines is what lets the event loop run
 * until results appear. The form and its endpoint also sit in the globals FormBootLoad and MyUDP,
 * so two drivers cannot be used side by side.
 */
#include "tools/windowdriver/WindowDriver.h"

#include <QApplication>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLocale>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "window/TimeStamp.h"

namespace bootload::testing {

namespace {

const char* const AllButtons[] = {"ButtonConnect", "ButtonLoad",   "ButtonReload", "ButtonErase", "ButtonProgram",
                                  "ButtonVerify",  "ButtonRunApp", "ButtonVer",    "ButtonClear", "ButtonExit"};
const char* const StepButtons[] = {"ButtonErase", "ButtonProgram", "ButtonVerify", "ButtonRunApp", "ButtonVer"};

}  // namespace

// Tries every space as the end of the stamp, because a locale's date or time format may itself
// contain spaces.
QString StripStamp(const QString& line) {
    const QLocale locale = QLocale::system();
    const QString date = locale.dateFormat(QLocale::ShortFormat);
    const QString dateTime = date + u' ' + LongTimeFormat(locale);
    // The longer format goes first: with the date alone tried first, "date time text" would lose
    // only its date and keep the time.
    for (const QString& format : {dateTime, date}) {
        for (qsizetype at = line.indexOf(u' '); at >= 0; at = line.indexOf(u' ', at + 1)) {
            const QString stamp = line.left(at);
            const bool valid = format == date ? QDate::fromString(stamp, format).isValid()
                                              : QDateTime::fromString(stamp, format).isValid();
            if (valid) return line.mid(at + 1);
        }
    }
    return QStringLiteral("<no time stamp> ") + line;
}

std::unique_ptr<SimProcess> StartSimulator(const std::string& address, const std::vector<std::string>& extra) {
    std::vector<std::string> args{"--bind", address, "--port", "6234"};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<SimProcess>(args);
}

// Closes an earlier window first, so a second call replaces it. A window that is shown but never
// becomes active only costs a warning; being exposed is then enough.
bool WindowDriver::OpenWindow(Platform& platform, const ClientOptions& options) {
    CloseWindow();
    FForm = new TFormBootLoad(platform, options);
    FormBootLoad = FForm;
    FForm->show();
    FForm->activateWindow();
    if (QTest::qWaitForWindowActive(FForm)) return true;
    qWarning("window not active");
    return QTest::qWaitForWindowExposed(FForm);
}

// Safe to repeat, as deleting null does nothing and each pointer is cleared; OpenWindow and the
// destructor both rely on that.
void WindowDriver::CloseWindow() {
    delete FForm;
    FForm = nullptr;
    FormBootLoad = nullptr;
    delete MyUDP;
    MyUDP = nullptr;
}

void WindowDriver::Click(const char* name) const { QTest::mouseClick(Button(name), Qt::LeftButton); }

void WindowDriver::Type(const char* name, const QString& text) const {
    auto* edit = Get<QLineEdit>(name);
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
    // A validator or length limit may swallow keys, so the text is read back. The problem is
    // reported, not thrown, and the caller carries on.
    if (edit->text() != text)
        FProblem(
            QStringLiteral("%1 shows \"%2\", not the typed \"%3\"").arg(QString::fromLatin1(name), edit->text(), text));
}

void WindowDriver::Connect(const QString& address) const {
    Type("EditIP", address);
    Click("ButtonConnect");
}

void WindowDriver::Load(const QString& path) const {
    Type("Editfile", path);
    Click("ButtonReload");
}

QStringList WindowDriver::Log() const {
    const QString text = Get<QPlainTextEdit>("Memo")->toPlainText();
    // Splitting an empty text would give one empty string, and an empty log would count as one
    // line.
    if (text.isEmpty()) return {};
    QStringList lines;
    for (const QString& line : text.split(u'\n')) lines << StripStamp(line);
    return lines;
}

bool WindowDriver::WaitForLogLines(int lines, int timeoutMs) const {
    return QTest::qWaitFor([&] { return Log().size() >= lines; }, timeoutMs);
}

QStringList WindowDriver::Enabled(std::span<const char* const> names) const {
    QStringList on;
    // Keeps the table's order, so a result can be compared with a fixed list.
    for (const char* n : names)
        if (Button(n)->isEnabled()) on << QString::fromLatin1(n);
    return on;
}

QStringList WindowDriver::EnabledSteps() const { return Enabled(StepButtons); }

QStringList WindowDriver::EnabledAll() const { return Enabled(AllButtons); }

// Call this before the action that opens the box: a modal box runs its own event loop and blocks
// the caller, and the timer still fires inside that loop.
void WindowDriver::OnModal(std::function<void(QWidget*)> act) {
    auto* timer = new QTimer(QCoreApplication::instance());
    auto ticks = std::make_shared<int>(0);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, ticks, act = std::move(act)] {
        QWidget* modal = QApplication::activeModalWidget();
        // Gives up after 1000 empty ticks of 10 ms, about 10 seconds; act is then never called.
        if (modal == nullptr && ++*ticks < 1000) return;
        // Stopped before act runs, since act may spin the event loop and a further tick would call
        // it again.
        timer->stop();
        timer->deleteLater();
        if (modal != nullptr) act(modal);
    });
    timer->start();
}

bool WindowDriver::Drop(const QStringList& paths, QWidget* target) {
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    mime.setUrls(urls);
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

}  // namespace bootload::testing
