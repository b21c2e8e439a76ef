/*
 * Gives rows one fixed height, keeping the width the base class works out, and indents them by the
 * level stored under IndentRole.
 */
#include "TListItemDelegate.h"

QSize TListItemDelegate::sizeHint(const QStyleOptionViewItem &option,
                                  const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(m_itemHeight);
    return size;
}

void TListItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const
{
    const int indent = index.data(IndentRole).toInt() * IndentStep;
    if (indent == 0) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem shifted(option);
    // Only the left edge moves: level 2 starts 2 * IndentStep further in and is that much
    // narrower.
    shifted.rect.adjust(indent, 0, 0, 0);
    QStyledItemDelegate::paint(painter, shifted, index);
}
