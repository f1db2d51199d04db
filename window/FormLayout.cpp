/*
 * Builds the main window's controls from a constant table. CreateFormControls walks the rows in
 * order, lets Make create a control of the class the row calls for, stores the pointer in the
 * caller's FormControls and then applies geometry, font, colours and flags. Rows name their
 * parents, and the names are looked up among the controls made so far, so the order of the table
 * matters. Texts known only at run time and the focus chain follow once the loop is done.
 * CreateOpenDialog is independent of the table, while AccountCaption composes one of the run-time
 * texts from the settings.
 */
#include "window/FormLayout.h"

#include <QAbstractButton>
#include <QColor>
#include <QHash>
#include <QSettings>
#include <optional>
#include <type_traits>
#include <variant>

#include "window/FileVersion.h"

namespace bootload {

namespace {

using C = FormControls;

// Where a control of the table is kept; its type is the control's class.
using MemberSlot = std::variant<QWidget * C::*, FlatPanel * C::*, TextLabel * C::*, QLabel * C::*, QLineEdit * C::*,
                                AddressEdit * C::*, QPushButton * C::*, QPlainTextEdit * C::*,
                                ProgressStatusPane * C::*, ClockStatusPane * C::*>;

// With Pixels at 0 the creation loop skips setFont altogether, so Bold has no effect then and the
// control keeps the font it inherits.
struct FontSpec {
    int Pixels = 0;  // 0: the window's font
    bool Bold = false;
};

// Separate bits, so a row can combine them: ReadOnly | Disabled is 5. ReadOnly is looked at only
// for line edits; the other two work on a control of any class.
enum Flags : unsigned { Plain = 0, Disabled = 1, Hidden = 2, ReadOnly = 4 };

// The table fills the fields by position, so a new field or a changed order affects every row.
// Align is passed on only to a TextLabel, and Caption is ignored for classes that Make builds from
// the parent alone.
struct ControlRow {
    const char* Name;
    // The type of the member pointer selects the variant's alternative and with it the class to
    // create. A control of a new class needs an alternative in MemberSlot, and also a branch in
    // Make if its constructor takes more than the parent.
    MemberSlot Slot;
    const char* Parent;   // nullptr: the window
    QRect Geometry;       // in the parent, at 96 dots per inch
    const char* Caption;  // UTF-8; nullptr: none
    FontSpec Font;
    std::optional<QRgb> Text;  // text colour; none: the toolkit's
    std::optional<QRgb> Face;  // button face; none: the toolkit's
    Qt::Alignment Align;       // labels
    unsigned Flags;
};

constexpr FontSpec WindowFont{};
constexpr FontSpec Instruction{13, false};
constexpr FontSpec Small{11, false};
constexpr FontSpec SmallBold{11, true};
constexpr FontSpec StepFont{17, true};
constexpr QRgb StepColor = qRgb(142, 73, 62);
constexpr QRgb InstructionColor = qRgb(128, 0, 128);
constexpr QRgb HintColor = qRgb(155, 173, 202);
constexpr QRgb WriteFaceColor = qRgb(245, 201, 223);
constexpr std::nullopt_t None = std::nullopt;
constexpr Qt::Alignment Left = Qt::AlignLeft;
constexpr Qt::Alignment Right = Qt::AlignRight;

// The line break separates two lines that TextLabel measures and draws one by one; the blanks at
// the end count towards the measured width.
constexpr const char* SelectUpdate = "B.选择升级-重新启动。\n   Select update and restart.  ";
constexpr const char* StepsInOrder =
    "C.按顺序执行下面的6个步骤, 如果失败则重新从1开始。\n"
    "    Execute the following 6 steps one by one, if fail then try again from step 1. ";
constexpr const char* DropHint = "可以直接拖HEX文件到界面上。\nYou can drag HEX files directly to the interface.";

// In the order of creation; a parent comes before its children. RzLabel4's
// caption comes from AccountCaption().
// clang-format off
const ControlRow Controls[] = {
//   name                  control                 parent        geometry                  caption                    font         text              face            align  flags
    {"RzPanel2",           &C::RzPanel2,           nullptr,      {0, 0, ClientWidth, 135}, nullptr,                   WindowFont,  None,             None,           Left,  Plain},
    {"RzLabel4",           &C::RzLabel4,           "RzPanel2",   {31, 8, 448, 32},         nullptr,                   Instruction, InstructionColor, None,           Left,  Plain},
    {"RzLabel5",           &C::RzLabel5,           "RzPanel2",   {31, 53, 169, 32},        SelectUpdate,              Instruction, InstructionColor, None,           Left,  Plain},
    {"RzLabel6",           &C::RzLabel6,           "RzPanel2",   {31, 97, 446, 32},        StepsInOrder,              Instruction, InstructionColor, None,           Left,  Plain},
    {"RzPanel1",           &C::RzPanel1,           nullptr,      {7, 151, 494, 41},        nullptr,                   WindowFont,  None,             None,           Left,  Plain},
    {"RzLabel2",           &C::RzLabel2,           "RzPanel1",   {47, 17, 46, 13},         "地址(IP):",               WindowFont,  None,             None,           Right, Plain},
    {"EditIP",             &C::EditIP,             "RzPanel1",   {99, 14, 124, 21},        "192.168.0.",              WindowFont,  None,             None,           Left,  Plain},
    {"EditPort",           &C::EditPort,           "RzPanel1",   {229, 14, 53, 21},        "6234",                    WindowFont,  None,             None,           Left,  ReadOnly | Disabled},
    {"ButtonConnect",      &C::ButtonConnect,      "RzPanel1",   {318, 0, 158, 39},        "1.连接(Connect)",         StepFont,    StepColor,        None,           Left,  Plain},
    {"ButtonVer",          &C::ButtonVer,          nullptr,      {503, 151, 105, 39},      "Bootloader版本",          WindowFont,  None,             None,           Left,  Disabled | Hidden},
    {"RzLabel3",           &C::RzLabel3,           nullptr,      {-2, 206, 102, 13},       "固件文件(firmware):",     WindowFont,  None,             None,           Right, Plain},
    {"Editfile",           &C::Editfile,           nullptr,      {106, 204, 377, 21},      "",                        WindowFont,  None,             None,           Left,  Plain},
    {"ButtonLoad",         &C::ButtonLoad,         nullptr,      {503, 200, 105, 28},      "2.加载(Load)...",         SmallBold,   StepColor,        None,           Left,  Plain},
    {"ButtonReload",       &C::ButtonReload,       nullptr,      {503, 230, 105, 28},      "重新加载(Reload)",        WindowFont,  None,             None,           Left,  Plain},
    {"RzLabel1",           &C::RzLabel1,           nullptr,      {256, 229, 227, 26},      DropHint,                  Small,       HintColor,        None,           Right, Plain},
    {"ButtonErase",        &C::ButtonErase,        nullptr,      {6, 264, 121, 39},        "3.擦除Erase",             StepFont,    StepColor,        None,           Left,  Disabled},
    {"ButtonProgram",      &C::ButtonProgram,      nullptr,      {133, 264, 121, 39},      "4.写入write",             StepFont,    StepColor,        WriteFaceColor, Left,  Disabled},
    {"ButtonVerify",       &C::ButtonVerify,       nullptr,      {261, 264, 121, 39},      "5.校验Verify",            StepFont,    StepColor,        None,           Left,  Disabled},
    {"ButtonRunApp",       &C::ButtonRunApp,       nullptr,      {388, 264, 121, 39},      "6.运行Run",               StepFont,    StepColor,        None,           Left,  Disabled},
    {"Memo",               &C::Memo,               nullptr,      {7, 309, 502, 194},       nullptr,                   Small,       None,             None,           Left,  Plain},
    {"ButtonClear",        &C::ButtonClear,        nullptr,      {522, 413, 86, 28},       "清除Clear",               WindowFont,  None,             None,           Left,  Plain},
    {"ButtonExit",         &C::ButtonExit,         nullptr,      {522, 466, 86, 39},       "退出 Exit",               WindowFont,  None,             None,           Left,  Plain},
    {"StatusBar1",         &C::StatusBar1,         nullptr,      {0, ClientHeight - 19, ClientWidth, 19},
                                                                                           nullptr,                   WindowFont,  None,             None,           Left,  Plain},
    {"VersionInfoStatus1", &C::VersionInfoStatus1, "StatusBar1", {0, 0, 100, 19},          nullptr,                   WindowFont,  None,             None,           Left,  Plain},
    {"ProgressStatus",     &C::ProgressStatus,     "StatusBar1", {100, 0, 396, 19},        nullptr,                   WindowFont,  None,             None,           Left,  Plain},
    {"ClockStatus1",       &C::ClockStatus1,       "StatusBar1", {496, 0, 133, 19},        nullptr,                   WindowFont,  None,             None,           Left,  Plain},
};

// The keyboard focus order.
const char* const FocusOrder[] = {
    "EditIP", "ButtonConnect", "EditPort", "Memo", "Editfile", "ButtonLoad", "ButtonErase", "ButtonProgram",
    "ButtonVerify", "ButtonRunApp", "ButtonClear", "ButtonExit", "ButtonVer", "ButtonReload"};
// clang-format on

QString Caption(const ControlRow& row) { return row.Caption != nullptr ? QString::fromUtf8(row.Caption) : QString(); }

// A control of class T for row, with what every control of its class has.
template <typename T>
T* Make(const ControlRow& row, QWidget* parent) {
    // The label gets its designed box here because it works out its own geometry from it, which is
    // why the creation loop does not call setGeometry on it.
    if constexpr (std::is_same_v<T, TextLabel>) {
        return new TextLabel(Caption(row), row.Geometry, row.Align, parent);
    } else if constexpr (std::is_same_v<T, QPushButton>) {
        auto* button = new QPushButton(Caption(row), parent);
        // In a dialog, an auto-default button would be pressed by Enter typed in another field;
        // both settings rule that out.
        button->setAutoDefault(false);
        button->setDefault(false);
        // Set explicitly because the default focus policy of buttons depends on the platform's
        // style; this one takes focus by Tab and by click.
        button->setFocusPolicy(Qt::StrongFocus);
        return button;
    } else if constexpr (std::is_base_of_v<QLineEdit, T>) {
        // Creating T itself rather than a QLineEdit keeps the focusInEvent override of AddressEdit
        // in effect.
        auto* edit = new T(Caption(row), parent);
        edit->setReadOnly((row.Flags & ReadOnly) != 0);
        edit->setAcceptDrops(false);  // drops anywhere reach the window itself
        return edit;
    } else if constexpr (std::is_same_v<T, QPlainTextEdit>) {
        auto* memo = new QPlainTextEdit(parent);
        memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        // Tab moves on to the next control instead of typing a tab character, so the memo does not
        // trap the keyboard in the middle of the focus order.
        memo->setTabChangesFocus(true);
        memo->setAcceptDrops(false);
        return memo;
    } else if constexpr (std::is_same_v<T, QLabel>) {
        // The test is for exactly QLabel, so TextLabel and ClockStatusPane, which derive from it,
        // do not come here. The indent equals the one ClockStatusPane gives itself, so both panes
        // of the status bar start their text alike.
        auto* label = new QLabel(Caption(row), parent);
        label->setIndent(4);
        return label;
    } else {
        // Panels and status panes: they need nothing but a parent and set themselves up.
        return new T(parent);
    }
}

}  // namespace

void CreateFormControls(QWidget& form, FormControls& controls) {
    // Call this before the window is shown: changing the flags hides a visible window, and
    // children added to a visible parent stay hidden until shown explicitly. CustomizeWindowHint
    // turns off the default title bar buttons, so the wanted ones are listed; there is no maximize
    // button, in keeping with the fixed size.
    form.setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                        Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    form.setFixedSize(ClientWidth, ClientHeight);
    // Set before any control exists, so that rows with WindowFont inherit these 11 pixels and a
    // TextLabel measures with the right font from its constructor on.
    form.setFont(TahomaFont(11));
    form.setAutoFillBackground(true);
    QPalette face = form.palette();
    // The window's background takes the colour of button faces; controls inherit it through the
    // palette.
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    form.setPalette(face);

    // Finds controls by their table name, for parents inside the loop and for the focus order
    // after it.
    QHash<QString, QWidget*> made;
    for (const ControlRow& row : Controls) {
        const QString name = QString::fromLatin1(row.Name);
        // A parent that is not in the hash yet would come back as nullptr, and the control would
        // then become a window of its own instead of a child.
        QWidget* parent = row.Parent != nullptr ? made.value(QString::fromLatin1(row.Parent)) : &form;
        // The lambda is compiled once for each alternative of the slot. For &C::EditIP,
        // controls.*slot is an AddressEdit*&; stripping the reference and the pointer leaves T as
        // AddressEdit, so the new control fits its member without a cast.
        QWidget* w = std::visit(
            [&](auto slot) -> QWidget* {
                using T = std::remove_pointer_t<std::remove_reference_t<decltype(controls.*slot)>>;
                T* control = Make<T>(row, parent);
                controls.*slot = control;
                return control;
            },
            row.Slot);
        w->setObjectName(name);
        // A label places itself from its designed box.
        if (qobject_cast<TextLabel*>(w) == nullptr) w->setGeometry(row.Geometry);
        // On a TextLabel this sends a FontChange event, which makes it fit its box again. The fit
        // starts from the designed box, so the one done earlier with the inherited font leaves no
        // trace.
        if (row.Font.Pixels != 0) w->setFont(TahomaFont(row.Font.Pixels, row.Font.Bold));
        // Buttons draw their caption in ButtonText and labels in WindowText. Edits and the memo
        // use the Text role instead, so a text colour in their rows would not show; the table has
        // none there.
        const bool button = qobject_cast<QAbstractButton*>(w) != nullptr;
        if (row.Text) SetTextColor(w, button ? QPalette::ButtonText : QPalette::WindowText, QColor(*row.Text));
        if (row.Face) {
            QPalette pal = w->palette();
            // Without a colour group, setColor covers the disabled state too, unlike SetTextColor.
            // ButtonProgram therefore shows its face colour even while it is still disabled.
            pal.setColor(QPalette::Button, QColor(*row.Face));
            w->setPalette(pal);
        }
        if ((row.Flags & Disabled) != 0) w->setEnabled(false);
        // An explicit hide outlasts the showing of the window; controls without the flag appear
        // together with it.
        if ((row.Flags & Hidden) != 0) w->setVisible(false);
        made.insert(name, w);
    }
    // SetCaption rather than setText, because only the former fits the box to the new text; the
    // row had no caption to measure.
    controls.RzLabel4->SetCaption(AccountCaption());
    controls.VersionInfoStatus1->setText(ProgramFileVersion());

    QWidget* prev = nullptr;
    // Each call places one control directly behind its predecessor, so the 14 names give 13 calls
    // that must run in this order. Every name has to occur in the table, or the lookup yields
    // nullptr and the chain breaks.
    for (const char* name : FocusOrder) {
        QWidget* w = made.value(QString::fromLatin1(name));
        if (prev != nullptr) QWidget::setTabOrder(prev, w);
        prev = w;
    }
    controls.EditIP->setFocus(Qt::OtherFocusReason);
}

// The form is the parent and deletes the dialog with itself; the caller only shows it and reads
// the result.
QFileDialog* CreateOpenDialog(QWidget& form) {
    auto* dialog = new QFileDialog(&form);
    dialog->setObjectName(QStringLiteral("OpenDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // AnyFile also accepts a typed name that does not exist, so a returned path is no proof that
    // the file can be opened.
    dialog->setFileMode(QFileDialog::AnyFile);
#ifndef Q_OS_WIN
    // The toolkit's own dialog, whose name filter ignores letter case.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
#endif
    // Removes this one bit and keeps the rest of the dialog's filter, such as which kinds of
    // entries are listed.
    dialog->setFilter(dialog->filter() & ~QDir::CaseSensitive);
    // The filter shows as "Hex file"; the pattern matches in any letter case.
    dialog->setOption(QFileDialog::HideNameFilterDetails);
    dialog->setNameFilter(QStringLiteral("Hex file (*.Hex)"));
    return dialog;
}

// Reads the settings on every call and puts both values into the Chinese line and again into the
// English one. A default applies only when its key is absent; a key stored with an empty text
// yields an empty text. The window asks once, while its controls are created, so a later change of
// the settings does not reach an existing label.
QString AccountCaption() {
    const QSettings settings(QStringLiteral("bootload"), QStringLiteral("bootload-gui"));
    const QString account = settings.value(QStringLiteral("controller/account"), QStringLiteral("admin")).toString();
    const QString password = settings.value(QStringLiteral("controller/password"), QStringLiteral("135792")).toString();
    return QString::fromUtf8("A.浏览器登录控制器IP，账号") + account + QString::fromUtf8(" 密码") + password +
           QString::fromUtf8(" 建议用chrome或者IE。\n   Login controller's IP using Chrome or IE, account:") + account +
           QStringLiteral(", password:") + password + QStringLiteral(" .");
}

}  // namespace bootload
