/*
 * Supplies the form's font and the widgets whose painting, sizing or focus handling differs from
 * the toolkit's. A TextLabel keeps its designed box and derives its real geometry from it:
 * SetCaption and font changes both lead to Fit, and paintEvent draws with the same font metrics
 * that Fit measured with.
 */
#include "window/FormWidgets.h"

#include <QEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QStringList>
#include <algorithm>

namespace bootload {

QFont TahomaFont(int pixelHeight, bool bold) {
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

void SetTextColor(QWidget* w, QPalette::ColorRole role, const QColor& color) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Active, role, color);
    pal.setColor(QPalette::Inactive, role, color);
    w->setPalette(pal);
}

FlatPanel::FlatPanel(QWidget* parent) : QFrame(parent) { setFrameStyle(QFrame::NoFrame); }

void FlatPanel::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter p(this);
    p.setPen(palette().color(QPalette::Mid));
    // A one-pixel outline covers one pixel more than the rectangle's width and height, so a panel
    // of 629 by 135 passes 628 by 134 to keep the right and bottom lines inside.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

TextLabel::TextLabel(const QString& text, const QRect& designed, Qt::Alignment align, QWidget* parent)
    : QLabel(text, parent), FDesigned(designed) {
    setTextFormat(Qt::PlainText);
    setAlignment(align | Qt::AlignTop);
    Fit();
}

void TextLabel::SetCaption(const QString& text) {
    setText(text);
    Fit();
}

void TextLabel::Fit() {
    const QFontMetrics fm(font());
    const QStringList lines = text().split(u'\n');
    int width = 0;
    for (const QString& line : lines) width = std::max(width, fm.horizontalAdvance(line));
    // Starting from the designed box instead of the current one lets the label shrink back when a
    // shorter text follows a long one.
    QRect box = FDesigned;
    box.setHeight(std::max<int>(box.height(), static_cast<int>(lines.size()) * fm.height()));
    // A right-aligned box keeps its right edge. With left 256 and width 227, right() is 482; a
    // text 240 wide moves left to 482 + 1 - 240 = 243.
    if (width > box.width()) {
        if (alignment().testFlag(Qt::AlignRight))
            box.setLeft(box.right() + 1 - width);
        else
            box.setWidth(width);
    }
    setGeometry(box);
}

void TextLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) Fit();
}

void TextLabel::paintEvent(QPaintEvent*) {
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

void AddressEdit::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    // Has to follow the base class, which selects the whole text when focus arrives by Tab.
    deselect();
}

}  // namespace bootload
