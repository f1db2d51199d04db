// Drives the operator window as an operator would: typing into its fields,
// clicking its buttons, dropping files on it and answering its modal boxes
// with Qt Test's real input events, reading its log, and starting the
// simulated controller it talks to. The window's tests and the screenshot
// driver (tools/screenshot/) both use it.
#pragma once

#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tools/process/SimProcess.h"
#include "window/ULoadFrm.h"

namespace bootload::testing {

// A log line without the time stamp in front of it; a line without one comes
// back marked, so that a comparison shows it.
QString StripStamp(const QString& line);

// bootload-sim for the window: one controller at address on the window's
// controller port (6234), with extra options.
std::unique_ptr<SimProcess> StartSimulator(const std::string& address, const std::vector<std::string>& extra = {});

class WindowDriver {
public:
    // Told what went wrong while driving (a field that does not show what was typed).
    using Problem = std::function<void(const QString&)>;

    explicit WindowDriver(Problem problem) : FProblem(std::move(problem)) {}
    ~WindowDriver() { CloseWindow(); }
    WindowDriver(const WindowDriver&) = delete;
    WindowDriver& operator=(const WindowDriver&) = delete;

    // Makes the window (the program's FormBootLoad), shows it and waits until
    // it is active, or at least on the screen; false when it never showed.
    bool OpenWindow(Platform& platform, const ClientOptions& options);
    // Deletes the window and its UDP endpoint.
    void CloseWindow();
    TFormBootLoad& Form() const { return *FForm; }

    // The window's control of that name and type (fatal when there is none).
    template <typename T>
    T* Get(const char* name) const {
        T* w = FForm->findChild<T*>(QString::fromLatin1(name));
        if (w == nullptr) qFatal("no control %s", name);
        return w;
    }
    QPushButton* Button(const char* name) const { return Get<QPushButton>(name); }
    void Click(const char* name) const;
    // Replaces the field's text as typed keys would.
    void Type(const char* name, const QString& text) const;
    // Step 1: the controller's address, then connect.
    void Connect(const QString& address) const;
    // The file's path, then reload.
    void Load(const QString& path) const;

    // The log's lines without their time stamps.
    QStringList Log() const;
    // Lets the window work until its log holds at least lines lines; false
    // when the time ran out first.
    bool WaitForLogLines(int lines, int timeoutMs = 5000) const;

    // Which buttons are enabled: of the steps after connect (erase, write,
    // verify, run, version), of all.
    QStringList EnabledSteps() const;
    QStringList EnabledAll() const;

    // Runs act on the next modal widget (error box, file dialog) once it shows.
    static void OnModal(std::function<void(QWidget*)> act);
    // Drags paths onto target and drops them there; whether the drop was taken.
    static bool Drop(const QStringList& paths, QWidget* target);

private:
    QStringList Enabled(std::span<const char* const> names) const;

    Problem FProblem;
    TFormBootLoad* FForm = nullptr;
};

}  // namespace bootload::testing
