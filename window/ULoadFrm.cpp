#include "window/ULoadFrm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QMetaObject>
#include <QMimeData>
#include <QPainter>
#include <QScreen>
#include <QSettings>
#include <QShowEvent>
#include <QUrl>
#include <algorithm>
#include <exception>
#include <initializer_list>
#include <utility>
#include <vector>

#include "protocol/StepLog.h"
#include "window/TimeStamp.h"

namespace bootload {

TFormBootLoad* FormBootLoad = nullptr;

namespace {

constexpr int ClientWidth = 629;
constexpr int ClientHeight = 537;
const QColor StepColor(142, 73, 62);
const QColor InstructionColor(128, 0, 128);
const QColor HintColor(155, 173, 202);
const QColor WriteFaceColor(245, 201, 223);

// Tahoma where it is installed, else the nearest sans-serif face; Chinese
// glyphs come from the system's fallback fonts.
QFont TahomaFont(int pixelHeight, bool bold = false) {
    QFont font;
    // DejaVu Sans Condensed comes closest to Tahoma's widths and line height.
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("Arial"), QStringLiteral("Nimbus Sans"),
                      QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelHeight);
    font.setBold(bold);
    return font;
}

// Colours the text of a control; disabled controls keep the toolkit's grey.
void SetTextColor(QWidget* w, QPalette::ColorRole role, const QColor& color) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Active, role, color);
    pal.setColor(QPalette::Inactive, role, color);
    w->setPalette(pal);
}

void Place(QWidget* w, const char* name, int left, int top, int width, int height) {
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(left, top, width, height);
}

TTextLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, QRect where, Qt::Alignment align) {
    auto* label = new TTextLabel(text, where, align, parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* text, QRect where) {
    auto* button = new QPushButton(QString::fromUtf8(text), parent);
    Place(button, name, where.x(), where.y(), where.width(), where.height());
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

void StepLook(QPushButton* button) {
    button->setFont(TahomaFont(17, true));
    SetTextColor(button, QPalette::ButtonText, StepColor);
}

// Leading and trailing characters of code 32 or less removed.
QString TrimControl(const QString& s) {
    qsizetype first = 0;
    qsizetype last = s.size();
    while (first < last && s[first].unicode() <= 32) ++first;
    while (last > first && s[last - 1].unicode() <= 32) --last;
    return s.mid(first, last - first);
}

// The folder of a path with its closing separator; empty when there is none.
QString FolderPart(const QString& path) {
    const QString p = QDir::fromNativeSeparators(path);
    const qsizetype slash = p.lastIndexOf(u'/');
    return slash < 0 ? QString() : path.left(slash + 1);
}

QString FileNamePart(const QString& path) {
    const QString p = QDir::fromNativeSeparators(path);
    return path.mid(p.lastIndexOf(u'/') + 1);
}

bool IsHexName(const QString& path) {
    std::string ext = THEXEditer::ExtractFileExt(path.toStdString());
    for (char& c : ext)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return ext == ".HEX";
}

}  // namespace

// ---------------------------------------------------------------------------

TFlatPanel::TFlatPanel(QWidget* parent) : QFrame(parent) { setFrameStyle(QFrame::NoFrame); }

void TFlatPanel::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter p(this);
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

TTextLabel::TTextLabel(const QString& text, const QRect& designed, Qt::Alignment align, QWidget* parent)
    : QLabel(text, parent), FDesigned(designed) {
    setTextFormat(Qt::PlainText);
    setAlignment(align | Qt::AlignTop);
    Fit();
}

void TTextLabel::Fit() {
    const QFontMetrics fm(font());
    const QStringList lines = text().split(u'\n');
    int width = 0;
    for (const QString& line : lines) width = std::max(width, fm.horizontalAdvance(line));
    QRect box = FDesigned;
    box.setHeight(std::max<int>(box.height(), static_cast<int>(lines.size()) * fm.height()));
    if (width > box.width()) {
        if (alignment().testFlag(Qt::AlignRight))
            box.setLeft(box.right() + 1 - width);
        else
            box.setWidth(width);
    }
    setGeometry(box);
}

void TTextLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) Fit();
}

void TTextLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(foregroundRole()));
    const QFontMetrics fm(font());
    int baseline = fm.ascent();
    for (const QString& line : text().split(u'\n')) {
        const int x = alignment().testFlag(Qt::AlignRight) ? width() - fm.horizontalAdvance(line) : 0;
        p.drawText(QPoint(x, baseline), line);
        baseline += fm.height();
    }
}

void TAddressEdit::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    deselect();
}

// ---------------------------------------------------------------------------

// From a step's start to its end: counts as a running step (closing waits for
// it, drops are refused) and holds back the named controls that the step's own
// rules leave live, restoring them afterwards however the step ends.
class TFormBootLoad::TStepScope {
public:
    TStepScope(TFormBootLoad& form, std::initializer_list<QPushButton*> held) : FForm(form) {
        ++FForm.FStepDepth;
        for (QPushButton* b : held) {
            FHeld.emplace_back(b, b->isEnabled());
            b->setEnabled(false);
        }
    }
    ~TStepScope() {
        for (auto& [button, enabled] : FHeld) button->setEnabled(enabled);
        if (--FForm.FStepDepth == 0 && FForm.FCloseAfterStep) {
            FForm.FCloseAfterStep = false;
            TFormBootLoad* form = &FForm;
            QMetaObject::invokeMethod(
                form, [form] { form->close(); }, Qt::QueuedConnection);
        }
    }
    TStepScope(const TStepScope&) = delete;
    TStepScope& operator=(const TStepScope&) = delete;

private:
    TFormBootLoad& FForm;
    std::vector<std::pair<QPushButton*, bool>> FHeld;
};

// ---------------------------------------------------------------------------

TFormBootLoad::TFormBootLoad(IPlatform& platform, const TClientOptions& options, QWidget* parent)
    : QWidget(parent, Qt::Window), FPlatform(platform), FOptions(options) {
    CreateControls();
    try {
        FormCreate();
    } catch (const std::exception& e) {
        FClientError = QString::fromUtf8(e.what());
        ShowError(FClientError);
    }
}

TFormBootLoad::~TFormBootLoad() { FormDestroy(); }

void TFormBootLoad::CreateControls() {
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(ClientWidth, ClientHeight);
    setFont(TahomaFont(11));
    setAutoFillBackground(true);
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);

    RzPanel2 = new TFlatPanel(this);
    Place(RzPanel2, "RzPanel2", 0, 0, ClientWidth, 135);
    const QString account = AccountText();
    RzLabel4 = MakeLabel(RzPanel2, "RzLabel4", account, {31, 8, 448, 32}, Qt::AlignLeft);
    RzLabel5 =
        MakeLabel(RzPanel2, "RzLabel5", QString::fromUtf8("B.选择升级-重新启动。\n   Select update and restart.  "),
                  {31, 53, 169, 32}, Qt::AlignLeft);
    RzLabel6 = MakeLabel(RzPanel2, "RzLabel6",
                         QString::fromUtf8("C.按顺序执行下面的6个步骤, 如果失败则重新从1开始。\n"
                                           "    Execute the following 6 steps one by one, if fail then try again "
                                           "from step 1. "),
                         {31, 97, 446, 32}, Qt::AlignLeft);
    for (QLabel* l : {RzLabel4, RzLabel5, RzLabel6}) {
        l->setFont(TahomaFont(13));
        SetTextColor(l, QPalette::WindowText, InstructionColor);
    }

    RzPanel1 = new QWidget(this);
    Place(RzPanel1, "RzPanel1", 7, 151, 494, 41);
    RzLabel2 = MakeLabel(RzPanel1, "RzLabel2", QString::fromUtf8("地址(IP):"), {47, 17, 46, 13}, Qt::AlignRight);
    EditIP = new TAddressEdit(QStringLiteral("192.168.0."), RzPanel1);
    Place(EditIP, "EditIP", 99, 14, 124, 21);
    EditPort = new QLineEdit(QStringLiteral("6234"), RzPanel1);
    Place(EditPort, "EditPort", 229, 14, 53, 21);
    EditPort->setReadOnly(true);
    EditPort->setEnabled(false);
    ButtonConnect = MakeButton(RzPanel1, "ButtonConnect", "1.连接(Connect)", {318, 0, 158, 39});
    StepLook(ButtonConnect);

    ButtonVer = MakeButton(this, "ButtonVer", "Bootloader版本", {503, 151, 105, 39});
    ButtonVer->setEnabled(false);
    ButtonVer->setVisible(false);

    RzLabel3 =
        MakeLabel(this, "RzLabel3", QString::fromUtf8("固件文件(firmware):"), {-2, 206, 102, 13}, Qt::AlignRight);
    Editfile = new QLineEdit(this);
    Place(Editfile, "Editfile", 106, 204, 377, 21);
    ButtonLoad = MakeButton(this, "ButtonLoad", "2.加载(Load)...", {503, 200, 105, 28});
    ButtonLoad->setFont(TahomaFont(11, true));
    SetTextColor(ButtonLoad, QPalette::ButtonText, StepColor);
    ButtonReload = MakeButton(this, "ButtonReload", "重新加载(Reload)", {503, 230, 105, 28});
    RzLabel1 =
        MakeLabel(this, "RzLabel1",
                  QString::fromUtf8("可以直接拖HEX文件到界面上。\nYou can drag HEX files directly to the interface."),
                  {256, 229, 227, 26}, Qt::AlignRight);
    RzLabel1->setFont(TahomaFont(11));
    SetTextColor(RzLabel1, QPalette::WindowText, HintColor);

    ButtonErase = MakeButton(this, "ButtonErase", "3.擦除Erase", {6, 264, 121, 39});
    ButtonProgram = MakeButton(this, "ButtonProgram", "4.写入write", {133, 264, 121, 39});
    ButtonVerify = MakeButton(this, "ButtonVerify", "5.校验Verify", {261, 264, 121, 39});
    ButtonRunApp = MakeButton(this, "ButtonRunApp", "6.运行Run", {388, 264, 121, 39});
    for (QPushButton* b : {ButtonErase, ButtonProgram, ButtonVerify, ButtonRunApp}) {
        StepLook(b);
        b->setEnabled(false);
    }
    QPalette pink = ButtonProgram->palette();
    pink.setColor(QPalette::Button, WriteFaceColor);
    ButtonProgram->setPalette(pink);

    Memo = new QPlainTextEdit(this);
    Place(Memo, "Memo", 7, 309, 502, 194);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo->setTabChangesFocus(true);
    Memo->setFont(TahomaFont(11));

    ButtonClear = MakeButton(this, "ButtonClear", "清除Clear", {522, 413, 86, 28});
    ButtonExit = MakeButton(this, "ButtonExit", "退出 Exit", {522, 466, 86, 39});

    StatusBar1 = new QWidget(this);
    Place(StatusBar1, "StatusBar1", 0, ClientHeight - 19, ClientWidth, 19);
    auto* panes = new QHBoxLayout(StatusBar1);
    panes->setContentsMargins(0, 0, 0, 0);
    panes->setSpacing(0);
    VersionInfoStatus1 = new QLabel(QStringLiteral(BOOTLOAD_FILE_VERSION), StatusBar1);
    VersionInfoStatus1->setObjectName(QStringLiteral("VersionInfoStatus1"));
    VersionInfoStatus1->setFixedWidth(100);
    VersionInfoStatus1->setIndent(4);
    ProgressStatus = new TProgressStatus(StatusBar1);
    ProgressStatus->setObjectName(QStringLiteral("ProgressStatus"));
    ClockStatus1 = new TClockStatus(StatusBar1);
    ClockStatus1->setObjectName(QStringLiteral("ClockStatus1"));
    ClockStatus1->setFixedWidth(133);
    panes->addWidget(VersionInfoStatus1);
    panes->addWidget(ProgressStatus, 1);
    panes->addWidget(ClockStatus1);

    FOpenDialog = new QFileDialog(this);
    FOpenDialog->setObjectName(QStringLiteral("OpenDialog"));
    FOpenDialog->setAcceptMode(QFileDialog::AcceptOpen);
    FOpenDialog->setFileMode(QFileDialog::AnyFile);
#ifndef Q_OS_WIN
    // The toolkit's own dialog, whose name filter ignores letter case.
    FOpenDialog->setOption(QFileDialog::DontUseNativeDialog);
#endif
    FOpenDialog->setFilter(FOpenDialog->filter() & ~QDir::CaseSensitive);
    FOpenDialog->setNameFilter(QStringLiteral("Hex file (*.Hex *.hex *.HEX)"));

    // Drops anywhere on the window reach the window itself.
    for (QWidget* w : std::initializer_list<QWidget*>{EditIP, EditPort, Editfile, Memo}) w->setAcceptDrops(false);

    // Keyboard focus order.
    const std::initializer_list<QWidget*> order{EditIP,      ButtonConnect, EditPort,      Memo,         Editfile,
                                                ButtonLoad,  ButtonErase,   ButtonProgram, ButtonVerify, ButtonRunApp,
                                                ButtonClear, ButtonExit,    ButtonVer,     ButtonReload};
    const QWidget* prev = nullptr;
    for (QWidget* w : order) {
        if (prev) setTabOrder(const_cast<QWidget*>(prev), w);
        prev = w;
    }
    EditIP->setFocus(Qt::OtherFocusReason);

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
}

void TFormBootLoad::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (FPlaced) return;
    // Opens centred on the screen, frame included.
    FPlaced = true;
    if (const QScreen* where = screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(where->geometry().center());
        move(frame.topLeft());
    }
}

QString TFormBootLoad::AccountText() const {
    // The controller's web login; operators of other sites change it in the
    // settings, keys controller/account and controller/password.
    const QSettings settings(QStringLiteral("bootload"), QStringLiteral("bootload-gui"));
    const QString account = settings.value(QStringLiteral("controller/account"), QStringLiteral("admin")).toString();
    const QString password = settings.value(QStringLiteral("controller/password"), QStringLiteral("135792")).toString();
    return QString::fromUtf8("A.浏览器登录控制器IP，账号") + account + QString::fromUtf8(" 密码") + password +
           QString::fromUtf8(" 建议用chrome或者IE。\n   Login controller's IP using Chrome or IE, account:") + account +
           QStringLiteral(", password:") + password + QStringLiteral(" .");
}

void TFormBootLoad::Wire(QPushButton* button, void (TFormBootLoad::*handler)()) {
    connect(button, &QPushButton::clicked, this, [this, handler] { Guarded([this, handler] { (this->*handler)(); }); });
}

template <typename F>
void TFormBootLoad::Guarded(F&& handler) {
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
    HEXEditer = std::make_unique<THEXEditer>();
    MyUDP = new TMyUDP(FPlatform, FOptions);
    MyUDP->OnPress = [this](std::int32_t index, const std::string& Act) { ShowProgress(index, Act); };
    MyUDP->OnMessage = [this](bool Re, const std::string& Act) { AddMsg(Re, Act); };
    MyUDP->HEXEditer = HEXEditer.get();
    // Files dropped on the window are taken (see dropEvent).
    setAcceptDrops(true);
}

void TFormBootLoad::FormDestroy() {
    // The client outlives the window: it must not call back into it or read
    // its HEX reader any more.
    if (MyUDP != nullptr && MyUDP->HEXEditer == HEXEditer.get()) {
        MyUDP->OnPress = nullptr;
        MyUDP->OnMessage = nullptr;
        MyUDP->HEXEditer = nullptr;
    }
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
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    Memo->appendPlainText(text);
}

void TFormBootLoad::AddMsg(bool Re, const std::string& Act) { AddMsg(steplog::WithResult(Re, Act)); }

void TFormBootLoad::ShowProgress(std::int32_t index, const std::string&) {
    ProgressStatus->SetPartsComplete(index);
    FPlatform.ProcessMessages();
}

void TFormBootLoad::UpdateButtons() {
    const bool loaded = HEXEditer->HexOK();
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

bool TFormBootLoad::NoClient() {
    AddMsg(false,
           "UDP port " + std::to_string(FOptions.LocalPort) + " could not be opened: " + FClientError.toStdString());
    return false;
}

// ---------------------------------------------------------------------------

void TFormBootLoad::ButtonConnectClick() {
    TStepScope step(*this, {ButtonLoad, ButtonReload});
    ButtonConnect->setEnabled(false);
    DisableButtons();
    bool ok = false;
    const std::int32_t port = EditPort->text().toInt(&ok, 10);
    if (!ok) throw std::runtime_error("'" + EditPort->text().toStdString() + "' is not a valid integer value");
    const std::string ip = EditIP->text().toStdString();
    UDPConnect = MyUDP != nullptr && MyUDP->Open(ip, port);
    AddMsg(steplog::OpenIP(ip));
    if (MyUDP == nullptr) NoClient();
    if (UDPConnect) ButtonVerClick();
    UpdateButtons();
    ButtonConnect->setEnabled(true);
}

void TFormBootLoad::ButtonVerClick() {
    TStepScope step(*this, {ButtonConnect, ButtonLoad, ButtonReload});
    DisableButtons();
    std::string Ver;
    const bool Re = MyUDP != nullptr ? MyUDP->Cmd_ReadVer(Ver) : NoClient();
    UDPConnect = Re;
    AddMsg(Re, steplog::Version(Ver));
    UpdateButtons();
}

void TFormBootLoad::ButtonEraseClick() {
    TStepScope step(*this, {ButtonConnect, ButtonLoad, ButtonReload});
    DisableButtons();
    const bool Re = MyUDP != nullptr ? MyUDP->Cmd_Erase() : NoClient();
    AddMsg(Re, steplog::Erase);
    UpdateButtons();
}

void TFormBootLoad::ButtonProgramClick() {
    TStepScope step(*this, {ButtonConnect});
    DisableButtons();
    ButtonLoad->setEnabled(false);
    ButtonReload->setEnabled(false);
    const THEXEditer* records = MyUDP != nullptr && MyUDP->HEXEditer != nullptr ? MyUDP->HEXEditer : HEXEditer.get();
    ProgressStatus->SetTotalParts(records->Count());
    const bool Re = MyUDP != nullptr ? MyUDP->Cmd_Program() : NoClient();
    AddMsg(Re, steplog::Write);
    UpdateButtons();
    ButtonLoad->setEnabled(true);
    ButtonReload->setEnabled(true);
}

void TFormBootLoad::ButtonVerifyClick() {
    TStepScope step(*this, {ButtonConnect});
    DisableButtons();
    ButtonLoad->setEnabled(false);
    ButtonReload->setEnabled(false);
    std::uint16_t cr = 0;
    std::uint16_t crc2 = 0;
    const bool Re = MyUDP != nullptr ? MyUDP->Cmd_Verfy(cr, crc2) : NoClient();
    AddMsg(Re, steplog::Verify(cr, crc2));
    UpdateButtons();
    ButtonLoad->setEnabled(true);
    ButtonReload->setEnabled(true);
}

void TFormBootLoad::ButtonRunAppClick() {
    TStepScope step(*this, {ButtonConnect, ButtonLoad, ButtonReload});
    DisableButtons();
    const bool Re = MyUDP != nullptr ? MyUDP->Cmd_RunApp() : NoClient();
    AddMsg(Re, steplog::Run);
    UpdateButtons();
}

void TFormBootLoad::ButtonClearClick() { Memo->clear(); }

void TFormBootLoad::ButtonExitClick() { close(); }

// ---------------------------------------------------------------------------

void TFormBootLoad::OpenFile() {
    DisableButtons();
    std::int32_t Line = 0;
    const std::string name = Editfile->text().toStdString();
    const bool ok = HEXEditer->ReadHEXfile(name, Line);
    if (ok)
        AddMsg(steplog::LoadOK(Line));
    else
        AddMsg(steplog::LoadFail(name));
    UpdateButtons();
}

void TFormBootLoad::ButtonLoadClick() {
    const QString text = Editfile->text();
    if (!TrimControl(text).isEmpty()) {
        const QString folder = FolderPart(text);
        if (!folder.isEmpty()) FOpenDialog->setDirectory(folder);
        FDialogFileName = FileNamePart(text);
    }
    FOpenDialog->selectFile(FDialogFileName);
    if (FOpenDialog->exec() != QDialog::Accepted) return;
    const QStringList chosen = FOpenDialog->selectedFiles();
    if (chosen.isEmpty()) return;
    FDialogFileName = chosen.first();
    Editfile->setText(chosen.first());
    OpenFile();
}

void TFormBootLoad::ButtonReloadClick() { OpenFile(); }

void TFormBootLoad::FormDragOver() {}

void TFormBootLoad::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TFormBootLoad::dragMoveEvent(QDragMoveEvent* event) {
    FormDragOver();
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TFormBootLoad::dropEvent(QDropEvent* event) {
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    // The drop is finished at once; the file is read once the drag has ended.
    event->acceptProposedAction();
    QMetaObject::invokeMethod(
        this, [this, paths] { Guarded([this, &paths] { AppMessage(paths); }); }, Qt::QueuedConnection);
}

void TFormBootLoad::AppMessage(const QStringList& paths) {
    if (FStepDepth > 0) {
        // A load now would replace the file under the running step.
        AddMsg("Dropped files ignored: a step is running");
        return;
    }
    for (const QString& path : paths) {
        if (!IsHexName(path)) continue;
        Editfile->setText(path);
        OpenFile();
        return;
    }
}

}  // namespace bootload
