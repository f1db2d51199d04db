/*
 * Paints a cell as a progress bar in the style of the view it belongs to, or as an ordinary item
 * when the model gives no usable percentage.
 */
#include "window/ProgressDelegate.h"

#include <QApplication>
#include <QStyle>
#include <QStyleOptionProgressBar>

namespace bootload {

void ProgressDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const int percent = index.data(Qt::UserRole).toInt();
    // toInt() turns a missing value into 0, so validity is tested separately; otherwise cells
    // without data would show a bar at 0%.
    if (!index.data(Qt::UserRole).isValid() || percent < 0) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionProgressBar bar;
    bar.rect = option.rect.adjusted(2, 2, -2, -2);
    bar.minimum = 0;
    bar.maximum = 100;
    bar.progress = percent;
    bar.text = QString::number(percent) + u'%';
    bar.textVisible = true;
    bar.state = option.state | QStyle::State_Horizontal;
    QStyle* style = option.widget != nullptr ? option.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ProgressBar, &bar, painter, option.widget);
}

}  // namespace bootload
