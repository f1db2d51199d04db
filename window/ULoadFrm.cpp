/*
 * Turns the operator's clicks and dropped files into loads and controller commands, and logs how
 * they went. A wired button runs its handler inside Guarded. Controller steps go on through
 * RunClientStep to RunStep, which marks the step as running, calls the client and logs the result
 * before the buttons are set again. UDPConnect and the reader's HexOK together decide which step
 * buttons are live, so code that changes either must run before UpdateButtons. Events can arrive
 * in mid-step, so closing and dropped files check FStepDepth first.
 */
#include "window/ULoadFrm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMessageBox>
#include <QMetaObject>
#include <QMimeData>
#include <QScreen>
#include <QShowEvent>
#include <QUrl>
#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/TimerResolution.h"
#include "protocol/Timing.h"
#include "update/FileCheck.h"
#include "update/Load.h"
#include "update/StepLog.h"
#include "window/FilePaths.h"
#include "window/TimeStamp.h"

namespace bootload {

TFormBootLoad* FormBootLoad = nullptr;
// Stays null when the client's constructor throws. The window still opens then, so the step code
// tests this pointer before using it.
TMyUDP* MyUDP = nullptr;

// From a step's start to its end: counts as a running step (closing waits for
// it, drops are refused), holds back the named controls that the step's own
// rules leave live, restoring them afterwards however the step ends, and holds
// the system timer at a millisecond (Windows) so that the step's pauses end on
// time. Only for the step: a window left open all day between steps should not
// keep the whole machine's timer ticking fast.
class TFormBootLoad::StepScope {
public:
    StepScope(TFormBootLoad& form, std::initializer_list<QPushButton*> held) : FForm(form) {
        ++FForm.FStepDepth;
        for (QPushButton* b : held) {
            // Saving the old state makes nested steps work. Connect holds Load (saved as enabled)
            // and then runs the version step, which saves it as disabled. The inner end puts back
            // disabled, and only the outer end enables it again.
            FHeld.emplace_back(b, b->isEnabled());
            b->setEnabled(false);
        }
    }
    ~StepScope() {
        for (auto& [button, enabled] : FHeld) button->setEnabled(enabled);
        // With a nested step the depth goes 2, 1, 0, and the postponed close is due only at 0. It
        // is queued rather than called here because the step's handler is still on the stack.
        if (--FForm.FStepDepth == 0 && FForm.FCloseAfterStep) {
            FForm.FCloseAfterStep = false;
            TFormBootLoad* form = &FForm;
            QMetaObject::invokeMethod(
                form, [form] { form->close(); }, Qt::QueuedConnection);
        }
    }
    // A copy would lower FStepDepth a second time and restore the buttons twice.
    StepScope(const StepScope&) = delete;
    StepScope& operator=(const StepScope&) = delete;

private:
    TFormBootLoad& FForm;
    std::vector<std::pair<QPushButton*, bool>> FHeld;
    TimerResolution FTimer{Timing.TimerResolutionMs};
};

// ---------------------------------------------------------------------------

TFormBootLoad::TFormBootLoad(Platform& platform, const ClientOptions& options, QWidget* parent)
    : QWidget(parent, Qt::Window), FPlatform(platform), FOptions(options) {
    // The controls must exist before the Wire calls below, which connect to their pointers.
    CreateFormControls(*this, *this);
    FOpenDialog = CreateOpenDialog(*this);
    Wire(ButtonConnect, &TFormBootLoad::ButtonConnectClick);
    Wire(ButtonVer, &TFormBootLoad::ButtonVerClick);
    Wire(ButtonErase, &TFormBootLoad::ButtonEraseClick);
    Wire(ButtonProgram, &TFormBootLoad::ButtonProgramClick);
    Wire(ButtonVerify, &TFormBootLoad::ButtonVerifyClick);
    Wire(ButtonRunApp, &TFormBootLoad::ButtonRunAppClick);
    Wire(ButtonClear, &TFormBootLoad::ButtonClearClick);
    Wire(ButtonExit, &TFormBootLoad::ButtonExitClick);
    Wire(ButtonLoad, &TFormBootLoad::ButtonLoadClick);
    Wire(ButtonReload, &TFormBootLoad::ButtonReloadClick);
    try {
        FormCreate();
    } catch (const std::exception& e) {
        // Must be set before BindAdvice, which reads it to choose its text. It is kept afterwards
        // because later steps log it as the reason they could not run.
        FClientError = QString::fromUtf8(e.what());
        ShowError(FClientError + QStringLiteral("\n\n") + BindAdvice());
    }
}

QString TFormBootLoad::BindAdvice() const {
    const QString where =
        QStringLiteral("%1:%2").arg(QString::fromStdString(FOptions.LocalAddress)).arg(FOptions.LocalPort);
    // The choice rests on the wording of the socket error. If that wording changes, the general
    // advice below is given instead.
    if (FClientError.contains(QStringLiteral("already in use")))
        return QStringLiteral(
                   "UDP %1 is held by another program (another bootload-gui or bootload?). Close it, or "
                   "start this window with --bind ADDR on another local address; until then the window "
                   "cannot talk to a controller")
            .arg(where);
    return QStringLiteral("UDP %1 could not be opened; until it can, the window cannot talk to a controller")
        .arg(where);
}

TFormBootLoad::~TFormBootLoad() { FormDestroy(); }

void TFormBootLoad::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (FPlaced) return;
    // Opens centred on the screen, frame included.
    FPlaced = true;
    if (const QScreen* where = screen()) {
        // move() places the frame's corner, not the client area's, so the centring is done on the
        // frame. On a 1920 x 1080 screen at 0,0 an 800 x 600 frame lands at 560,240. FPlaced keeps
        // a later show from undoing the operator's own placing.
        QRect frame = frameGeometry();
        frame.moveCenter(where->geometry().center());
        move(frame.topLeft());
    }
}

void TFormBootLoad::Wire(QPushButton* button, void (TFormBootLoad::*handler)()) {
    connect(button, &QPushButton::clicked, this, [this, handler] { Guarded([this, handler] { (this->*handler)(); }); });
}

template <typename F>
void TFormBootLoad::Guarded(F&& handler) {
    // Handlers are called from Qt's event dispatch, which exceptions must not cross, so they stop
    // here and become a message box.
    try {
        handler();
    } catch (const std::exception& e) {
        ShowError(QString::fromUtf8(e.what()));
    } catch (...) {
        ShowError(QStringLiteral("Unknown error"));
    }
}

void TFormBootLoad::ShowError(const QString& message) {
    const QString title = QApplication::applicationDisplayName().isEmpty() ? QString::fromUtf8(steplog::Title)
                                                                           : QApplication::applicationDisplayName();
    QMessageBox box(QMessageBox::Critical, title, ErrorBoxText(message), QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("ErrorBox"));
    box.exec();
}

// ---------------------------------------------------------------------------

void TFormBootLoad::FormCreate() {
    setWindowTitle(QString::fromUtf8(steplog::Title));
    UDPConnect = false;
    // Made before the client, so that loading a file and UpdateButtons have a reader even when the
    // next line throws.
    HEXEditer = std::make_unique<THEXEditer>();
    MyUDP = new TMyUDP(FPlatform, FOptions);
    FLink = std::make_unique<update::ClientLink>(
        *MyUDP, [this](bool Re, const std::string& Act) { AddMsg(Re, Act); },
        [this](const update::StepProgress& p) { ShowProgress(p.Done, ""); });
    MyUDP->HEXEditer = HEXEditer.get();
    // Files dropped on the window are taken (see dropEvent).
    setAcceptDrops(true);
}

void TFormBootLoad::FormDestroy() {
    // The client outlives the window: it must not call back into it or read
    // its HEX reader any more.
    FLink.reset();  // unhooks the client's events
    // Clears the pointer only if it is still this window's reader, and does so before the reader
    // is freed.
    if (MyUDP != nullptr && MyUDP->HEXEditer == HEXEditer.get()) MyUDP->HEXEditer = nullptr;
    HEXEditer.reset();
}

void TFormBootLoad::FormCloseQuery(bool& CanClose) { CanClose = true; }

void TFormBootLoad::closeEvent(QCloseEvent* event) {
    bool CanClose = true;
    FormCloseQuery(CanClose);
    if (!CanClose) {
        event->ignore();
        return;
    }
    // Closing now could lead to the window's destruction while RunStep is still using it further
    // up the stack.
    if (FStepDepth > 0) {
        // The running step finishes and logs its result first; then the window closes.
        FCloseAfterStep = true;
        event->ignore();
        return;
    }
    event->accept();
}

// ---------------------------------------------------------------------------

void TFormBootLoad::AddMsg(const std::string& value) {
    QString text = TimeStampText(QDateTime::currentDateTime()) + u' ' + QString::fromStdString(value);
    // A message of several lines becomes one entry, and only its first line carries the time
    // stamp.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    Memo->appendPlainText(text);
}

void TFormBootLoad::AddMsg(bool Re, const std::string& Act) { AddMsg(steplog::WithResult(Re, Act)); }

void TFormBootLoad::ShowProgress(std::int32_t index, const std::string&) {
    ProgressStatus->SetPartsComplete(index);
    // Events may be handled here, in the middle of a step. That is why the other controls are held
    // back for its whole length.
    FPlatform.ProcessMessages();
}

void TFormBootLoad::UpdateButtons() {
    const bool loaded = HEXEditer->HexOK();
    // Program and Verify need both a connection and a usable file; the three buttons below need
    // only the connection.
    ButtonProgram->setEnabled(UDPConnect && loaded);
    ButtonVerify->setEnabled(UDPConnect && loaded);
    ButtonRunApp->setEnabled(UDPConnect);
    ButtonErase->setEnabled(UDPConnect);
    ButtonVer->setEnabled(UDPConnect);
}

void TFormBootLoad::DisableButtons() {
    ButtonProgram->setEnabled(false);
    ButtonVerify->setEnabled(false);
    ButtonRunApp->setEnabled(false);
    ButtonErase->setEnabled(false);
    ButtonVer->setEnabled(false);
}

void TFormBootLoad::RunStep(std::initializer_list<QPushButton*> held, const std::function<bool(TMyUDP&)>& command,
                            const std::function<void(bool Re)>& report) {
    // Comes first, so that the step already counts as running before any event can be handled.
    StepScope step(*this, held);
    DisableButtons();
    // Without a client the command is not called and the step simply counts as failed.
    const bool Re = MyUDP != nullptr && command(*MyUDP);
    report(Re);
    if (MyUDP == nullptr)
        AddMsg(false, "UDP port " + std::to_string(FOptions.LocalPort) +
                          " could not be opened: " + FClientError.toStdString());
    // Comes after report, because the reports of Connect and Version change UDPConnect, which this
    // reads.
    UpdateButtons();
}

void TFormBootLoad::RunClientStep(update::StepId step, const std::function<void(const update::StepResult&)>& after) {
    update::StepResult result;
    RunStep(
        {ButtonConnect, ButtonLoad, ButtonReload},
        [&](TMyUDP&) {
            // The lambdas may capture result by reference because RunStep returns only after both
            // have run. The total is set before the position, so the pane measures the progress
            // against the right length.
            result = FLink->Run(step, [this](const update::StepProgress& p) {
                ProgressStatus->SetTotalParts(p.Total);
                ShowProgress(p.Done, "");
            });
            return result.Ok;
        },
        [&](bool Re) {
            // Run was not called here, so result is still blank; this fills it before after and
            // the log use it.
            if (!Re && MyUDP == nullptr) result = update::StepNotRun(step, FClientError.toStdString());
            if (after) after(result);
            AddMsg(result.Line);
            if (!result.Output.Note.empty()) AddMsg(result.Output.Note);
            // Why, as the command line says it (the line after a failed load says so too).
            if (!result.Ok && MyUDP != nullptr && !result.Reason.empty()) AddMsg(result.Reason);
        });
}

// ---------------------------------------------------------------------------

void TFormBootLoad::ButtonConnectClick() {
    ButtonConnect->setEnabled(false);
    const std::string ip = EditIP->text().toStdString();
    RunStep(
        {ButtonLoad, ButtonReload},
        [&](TMyUDP& udp) {
            bool ok = false;
            // Spaces around the number are accepted, but an empty field, "80a" or "0x50" is
            // refused before Open is called.
            const std::int32_t port = EditPort->text().toInt(&ok, 10);
            if (!ok) throw std::runtime_error("'" + EditPort->text().toStdString() + "' is not a valid integer value");
            return udp.Open(ip, port);
        },
        [&](bool Re) {
            UDPConnect = Re;
            AddMsg(steplog::OpenIP(ip));
            // A successful open is only provisional. This runs the version step nested in the
            // present one, and its outcome overwrites UDPConnect.
            if (UDPConnect) ButtonVerClick();
        });
    ButtonConnect->setEnabled(true);
}

void TFormBootLoad::ButtonVerClick() {
    // Serves as the test of the link too: if the version cannot be read, UDPConnect turns false
    // and the step buttons go off until a later Connect succeeds.
    RunClientStep(update::StepId::Version, [this](const update::StepResult& r) { UDPConnect = r.Ok; });
}

void TFormBootLoad::ButtonEraseClick() {
    if (!MayChangeController(steplog::ConfirmNoEndRecordErase)) return;
    // Set before the erase runs, so even a failed erase counts, and programming the same file
    // afterwards asks nothing.
    FErasedOrConfirmed = true;
    RunClientStep(update::StepId::Erase);
}

void TFormBootLoad::ButtonProgramClick() {
    if (!MayChangeController(steplog::ConfirmNoEndRecordWrite)) return;
    RunClientStep(update::StepId::Write);
}

bool TFormBootLoad::MayChangeController(const char* question) {
    // No question is needed if it was already settled for this file, if no usable file is loaded,
    // or if the file has its end record.
    if (FErasedOrConfirmed || !HEXEditer->HexOK() || update::EndsWithEndRecord(*HEXEditer)) return true;
    QMessageBox box(QMessageBox::Warning, windowTitle(), QString::fromUtf8(question),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("NoEndRecordBox"));
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    const bool yes = box.exec() == QMessageBox::Yes;
    AddMsg(std::string(question) + (yes ? steplog::AnswerYes : steplog::AnswerNo));
    // A "no" leaves this false, so the next attempt asks again.
    FErasedOrConfirmed = yes;
    return yes;
}

void TFormBootLoad::ButtonVerifyClick() { RunClientStep(update::StepId::Verify); }

void TFormBootLoad::ButtonRunAppClick() { RunClientStep(update::StepId::Run); }

void TFormBootLoad::ButtonClearClick() { Memo->clear(); }

// Goes through closeEvent, so leaving during a step waits for its end like any other close.
void TFormBootLoad::ButtonExitClick() { close(); }

// ---------------------------------------------------------------------------

void TFormBootLoad::OpenFile() {
    DisableButtons();
    // Loads into the same reader object that the client points to, so later steps work from the
    // new file without being told.
    const update::LoadResult load = update::LoadStep(*HEXEditer, Editfile->text().toStdString());
    FErasedOrConfirmed = false;  // a file without an end-of-file record is asked about again
    AddMsg(load.Step.Line);
    if (!load.Step.Ok) AddMsg(load.Why);  // the reader's reason: "line 7: ..."
    if (HEXEditer->HexOK() && !update::EndsWithEndRecord(*HEXEditer)) AddMsg(steplog::NoEndRecord);
    UpdateButtons();
}

void TFormBootLoad::OpenFile(const QString& file) {
    Editfile->setText(file);
    // Guarded is needed here because this overload can be called from outside a click handler,
    // where nothing else would catch the exception.
    Guarded([this] { OpenFile(); });
}

void TFormBootLoad::ButtonLoadClick() {
    const QString text = Editfile->text();
    if (!TrimControl(text).isEmpty()) {
        // A name without a folder names a file in the current folder.
        const QString folder = FolderPart(text);
        FOpenDialog->setDirectory(folder.isEmpty() ? QDir::currentPath() : folder);
        FDialogFileName = FileNamePart(text);
    }
    // With an empty edit field, the name from the last use of the dialog is offered again.
    FOpenDialog->selectFile(FDialogFileName);
    // Cancelling leaves both the edit field and the loaded file as they were.
    if (FOpenDialog->exec() != QDialog::Accepted) return;
    const QStringList chosen = FOpenDialog->selectedFiles();
    if (chosen.isEmpty()) return;
    FDialogFileName = chosen.first();
    Editfile->setText(QDir::toNativeSeparators(chosen.first()));
    OpenFile();
}

void TFormBootLoad::ButtonReloadClick() { OpenFile(); }

void TFormBootLoad::FormDragOver() {}

void TFormBootLoad::dragEnterEvent(QDragEnterEvent* event) {
    // Accepts any URL for now; dropEvent keeps the local files and AppMessage picks by name.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TFormBootLoad::dragMoveEvent(QDragMoveEvent* event) {
    FormDragOver();
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TFormBootLoad::dropEvent(QDropEvent* event) {
    QStringList paths;
    // The paths are copied out now because the event's data is not valid once this handler has
    // returned.
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) paths << QDir::toNativeSeparators(url.toLocalFile());
    // The drop is finished at once; the file is read once the drag has ended.
    event->acceptProposedAction();
    QMetaObject::invokeMethod(
        this, [this, paths] { Guarded([this, &paths] { AppMessage(paths); }); }, Qt::QueuedConnection);
}

void TFormBootLoad::AppMessage(const QStringList& paths) {
    // Of notes.txt, a.HEX and b.HEX dropped together, a.HEX is loaded and the rest are ignored.
    const auto hex = std::find_if(paths.begin(), paths.end(), IsHexName);
    if (hex == paths.end()) return;  // nothing to load: nothing changes, nothing is logged
    // Tested when the queued call runs, not at the drop, since a step may have begun in between or
    // may be the one handling events now.
    if (FStepDepth > 0) {
        // A load now would replace the file under the running step.
        AddMsg(false, steplog::DropRefused);
        return;
    }
    Editfile->setText(*hex);
    OpenFile();
}

}  // namespace bootload
