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
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <string>

#include "firmware/UAPHexEdit.h"
#include "protocol/UMyUDP.h"
#include "window/StatusPanes.h"

namespace bootload {

// The instruction panel: a one-pixel flat border.
class TFlatPanel : public QFrame {
    Q_OBJECT

public:
    explicit TFlatPanel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A label as the form draws it: each line of its text on a fixed line pitch
// taken from its own font (glyphs that come from a fallback font, Chinese
// ones, do not push the lines apart). Its box is the designed one, grown
// when the font in use needs more room: a right-aligned label grows to the
// left, any label downwards.
class TTextLabel : public QLabel {
    Q_OBJECT

public:
    TTextLabel(const QString& text, const QRect& designed, Qt::Alignment align, QWidget* parent);
    const QRect& Designed() const noexcept { return FDesigned; }

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void Fit();
    QRect FDesigned;
};

// The address field keeps its text unselected when it takes the focus.
class TAddressEdit : public QLineEdit {
    Q_OBJECT

public:
    using QLineEdit::QLineEdit;

protected:
    void focusInEvent(QFocusEvent* event) override;
};

class TFormBootLoad : public QWidget {
    Q_OBJECT

public:
    // platform must outlive the client MyUDP that the window creates; options
    // say where the client binds (0.0.0.0:6234 unless told otherwise).
    explicit TFormBootLoad(IPlatform& platform, const TClientOptions& options = {}, QWidget* parent = nullptr);
    ~TFormBootLoad() override;

    // Log: one line with the local date and time, a blank and the text.
    void AddMsg(const std::string& value);
    // Act followed by the result suffix; the client's OnMessage lands here.
    void AddMsg(bool Re, const std::string& Act);
    // Loads the file named in Editfile and reports the result.
    void OpenFile();

    bool Connected() const noexcept { return UDPConnect; }
    bool StepRunning() const noexcept { return FStepDepth > 0; }
    const THEXEditer& HexEditer() const noexcept { return *HEXEditer; }
    QFileDialog* OpenDialog() const noexcept { return FOpenDialog; }

    // The controls, named as on the form.
    TFlatPanel* RzPanel2 = nullptr;
    TTextLabel* RzLabel4 = nullptr;
    TTextLabel* RzLabel5 = nullptr;
    TTextLabel* RzLabel6 = nullptr;
    QWidget* RzPanel1 = nullptr;
    TTextLabel* RzLabel2 = nullptr;
    TAddressEdit* EditIP = nullptr;
    QLineEdit* EditPort = nullptr;
    QPushButton* ButtonConnect = nullptr;
    QPushButton* ButtonVer = nullptr;
    TTextLabel* RzLabel3 = nullptr;
    QLineEdit* Editfile = nullptr;
    QPushButton* ButtonLoad = nullptr;
    QPushButton* ButtonReload = nullptr;
    TTextLabel* RzLabel1 = nullptr;
    QPushButton* ButtonErase = nullptr;
    QPushButton* ButtonProgram = nullptr;
    QPushButton* ButtonVerify = nullptr;
    QPushButton* ButtonRunApp = nullptr;
    QPlainTextEdit* Memo = nullptr;
    QPushButton* ButtonClear = nullptr;
    QPushButton* ButtonExit = nullptr;
    QWidget* StatusBar1 = nullptr;
    QLabel* VersionInfoStatus1 = nullptr;
    TProgressStatus* ProgressStatus = nullptr;
    TClockStatus* ClockStatus1 = nullptr;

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
    class TStepScope;

    void CreateControls();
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
    // Without a client (its port could not be bound) a step logs why and fails.
    bool NoClient();
    QString AccountText() const;

    IPlatform& FPlatform;
    TClientOptions FOptions;
    bool UDPConnect = false;
    std::unique_ptr<THEXEditer> HEXEditer;
    QFileDialog* FOpenDialog = nullptr;
    QString FDialogFileName;  // the dialog's file name, kept from one use to the next
    QString FClientError;     // why the client could not be created
    int FStepDepth = 0;
    bool FCloseAfterStep = false;
    bool FPlaced = false;
};

// The main window, set by the application entry.
extern TFormBootLoad* FormBootLoad;

}  // namespace bootload
