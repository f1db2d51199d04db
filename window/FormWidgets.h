// The small widgets of the main window that the toolkit does not draw as the
// form wants them, and the form's font.
#pragma once

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QRect>

namespace bootload {

// Tahoma where it is installed, else the nearest sans-serif face; Chinese
// glyphs come from the system's fallback fonts.
QFont TahomaFont(int pixelHeight, bool bold = false);

// Colours the text of a control; disabled controls keep the toolkit's grey.
void SetTextColor(QWidget* w, QPalette::ColorRole role, const QColor& color);

// The instruction panel: a one-pixel flat border.
class FlatPanel : public QFrame {
    Q_OBJECT

public:
    explicit FlatPanel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A label as the form draws it: each line of its text on a fixed line pitch
// taken from its own font (glyphs that come from a fallback font, Chinese
// ones, do not push the lines apart). Its box is the designed one, grown
// when the font in use needs more room: a right-aligned label grows to the
// left, any label downwards.
class TextLabel : public QLabel {
    Q_OBJECT

public:
    TextLabel(const QString& text, const QRect& designed, Qt::Alignment align, QWidget* parent);
    const QRect& Designed() const noexcept { return FDesigned; }
    // Replaces the text and fits the box to it.
    void SetCaption(const QString& text);

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void Fit();
    QRect FDesigned;
};

// The address field keeps its text unselected when it takes the focus.
class AddressEdit : public QLineEdit {
    Q_OBJECT

public:
    using QLineEdit::QLineEdit;

protected:
    void focusInEvent(QFocusEvent* event) override;
};

}  // namespace bootload
