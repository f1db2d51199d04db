// The main window's controls and their layout: what each control is called,
// where it sits, what it says, in which font and colour, and the keyboard
// focus order. The table itself is in FormLayout.cpp; the behaviour lives in
// ULoadFrm.cpp.
#pragma once

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include "window/FormWidgets.h"
#include "window/StatusPanes.h"

namespace bootload {

// The window's client area at 96 dots per inch.
inline constexpr int ClientWidth = 629;
inline constexpr int ClientHeight = 537;

// The controls, named as on the form.
struct FormControls {
    FlatPanel* RzPanel2 = nullptr;
    TextLabel* RzLabel4 = nullptr;
    TextLabel* RzLabel5 = nullptr;
    TextLabel* RzLabel6 = nullptr;
    QWidget* RzPanel1 = nullptr;
    TextLabel* RzLabel2 = nullptr;
    AddressEdit* EditIP = nullptr;
    QLineEdit* EditPort = nullptr;
    QPushButton* ButtonConnect = nullptr;
    QPushButton* ButtonVer = nullptr;
    TextLabel* RzLabel3 = nullptr;
    QLineEdit* Editfile = nullptr;
    QPushButton* ButtonLoad = nullptr;
    QPushButton* ButtonReload = nullptr;
    TextLabel* RzLabel1 = nullptr;
    QPushButton* ButtonErase = nullptr;
    QPushButton* ButtonProgram = nullptr;
    QPushButton* ButtonVerify = nullptr;
    QPushButton* ButtonRunApp = nullptr;
    QPlainTextEdit* Memo = nullptr;
    QPushButton* ButtonClear = nullptr;
    QPushButton* ButtonExit = nullptr;
    QWidget* StatusBar1 = nullptr;
    QLabel* VersionInfoStatus1 = nullptr;
    ProgressStatusPane* ProgressStatus = nullptr;
    ClockStatusPane* ClockStatus1 = nullptr;
};

// Gives form its size, font and face, creates every control of the table in
// it, sets the focus order and puts the focus on the address field.
void CreateFormControls(QWidget& form, FormControls& controls);

// The open-file dialog: one filter "Hex file" for names ending in .Hex in
// any letter case.
QFileDialog* CreateOpenDialog(QWidget& form);

// The first instruction: the controller's web login. Operators of other
// sites change it in the settings, keys controller/account and
// controller/password.
QString AccountCaption();

}  // namespace bootload
