// The operator's main window: three instructions, the controller's address,
// the six numbered steps, the log, and a status bar with the file version,
// the progress of the write and a clock.
//
// Every step runs to its end inside its button's click handler. While it
// waits for the controller the client keeps the Qt event queue running, so
// the window stays live; the handlers therefore hold back every control that
// could start a second command or replace the loaded file until the step ends.
#pragma once

#include <QFileDialog>
#include <QPushButton>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "firmware/UAPHexEdit.h"
#include "protocol/UMyUDP.h"
#include "update/ClientLink.h"
#include "update/Step.h"
#include "window/FormLayout.h"

namespace bootload {

class TFormBootLoad : public QWidget, public FormControls {
    Q_OBJECT

public:
    // platform must outlive the client MyUDP that the window creates; options
    // say where the client binds (0.0.0.0:6234 unless told otherwise).
    explicit TFormBootLoad(Platform& platform, const ClientOptions& options = {}, QWidget* parent = nullptr);
    ~TFormBootLoad() override;

    // Log: one line with the local date and time, a blank and the text.
    void AddMsg(const std::string& value);
    // Act followed by the result suffix; the client's messages land here.
    void AddMsg(bool Re, const std::string& Act);
    // Loads the file named in Editfile and reports the result.
    void OpenFile();
    // Puts file in Editfile and loads it (the file named on the command line).
    void OpenFile(const QString& file);

    bool Connected() const noexcept { return UDPConnect; }
    bool StepRunning() const noexcept { return FStepDepth > 0; }
    const THEXEditer& HexEditer() const noexcept { return *HEXEditer; }
    QFileDialog* OpenDialog() const noexcept { return FOpenDialog; }

    // Click handlers. A handler may throw; the button wiring shows the error box.
    void ButtonConnectClick();
    void ButtonVerClick();
    void ButtonEraseClick();
    void ButtonProgramClick();
    void ButtonVerifyClick();
    void ButtonRunAppClick();
    void ButtonClearClick();
    void ButtonExitClick();
    void ButtonLoadClick();
    void ButtonReloadClick();
    // Drag-over of the window and its top panel: nothing to do.
    void FormDragOver();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    class StepScope;

    void FormCreate();
    void FormDestroy();
    void FormCloseQuery(bool& CanClose);
    void ShowProgress(std::int32_t index, const std::string& Act);
    void UpdateButtons();
    void DisableButtons();
    // Files dropped on the window: the first one named *.HEX is loaded.
    void AppMessage(const QStringList& paths);

    // Runs a handler; an exception that escapes it is shown in the error box.
    template <typename F>
    void Guarded(F&& handler);
    void ShowError(const QString& message);
    void Wire(QPushButton* button, void (TFormBootLoad::*handler)());
    // One step: from here to its end the protocol step buttons are disabled
    // and held are held back; command runs on the client, report logs its
    // result, then the step buttons follow the state again. Without a client
    // (its port could not be bound) the step fails and the log says why.
    // The advice after the socket's own error when the window's port cannot be opened.
    QString BindAdvice() const;
    // Before the first step that changes the controller while a file without
    // an end-of-file record is loaded: asks the operator (default: no), logs
    // the question with the answer; true to go on.
    bool MayChangeController(const char* question);
    void RunStep(std::initializer_list<QPushButton*> held, const std::function<bool(TMyUDP&)>& command,
                 const std::function<void(bool Re)>& report);
    // A step of the update (update/Step.h) as one: its line logged, the
    // write's progress in the progress pane; after sees the result first.
    void RunClientStep(update::StepId step, const std::function<void(const update::StepResult&)>& after = {});

    Platform& FPlatform;
    ClientOptions FOptions;
    bool UDPConnect = false;
    std::unique_ptr<THEXEditer> HEXEditer;
    std::unique_ptr<update::ClientLink> FLink;  // the client's events, while the window lives
    QFileDialog* FOpenDialog = nullptr;
    QString FDialogFileName;  // the dialog's file name, kept from one use to the next
    QString FClientError;     // why the client could not be created
    int FStepDepth = 0;
    bool FCloseAfterStep = false;
    bool FPlaced = false;
    // Since the file was loaded, the operator erased or agreed to change the
    // controller with it (asked once for a file without an end-of-file record).
    bool FErasedOrConfirmed = false;
};

// The main window, set by the application entry.
extern TFormBootLoad* FormBootLoad;
// The window's one bootloader client, created by the window and living until
// the program ends.
extern TMyUDP* MyUDP;

}  // namespace bootload
