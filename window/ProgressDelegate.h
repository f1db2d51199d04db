// Draws a table cell as a progress bar: the percentage the model gives under
// Qt::UserRole (nothing while it is negative).
#pragma once

#include <QStyledItemDelegate>

namespace bootload {

class ProgressDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace bootload
