#include "ListItemDelegate.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

QSize ListItemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(m_itemHeight);
    return size;
}

bool ListItemDelegate::Elided(const QAbstractItemView *view, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const
{
    // What the entry needs against what shows of it: the view may be narrower
    // than the entry's row, and whatever lies beyond its edge is cut too.
    const int needed = index.data(IndentRole).toInt() * IndentStep +
                       QStyledItemDelegate::sizeHint(option, index).width();
    const int right = qMin(option.rect.right(), view->viewport()->rect().right());
    return needed > right - option.rect.left() + 1;
}

bool ListItemDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view,
                                 const QStyleOptionViewItem &option, const QModelIndex &index)
{
    if (event->type() != QEvent::ToolTip || !view || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    if (Elided(view, option, index))
        QToolTip::showText(event->globalPos(), index.data(Qt::DisplayRole).toString(), view,
                           option.rect);
    else
        QToolTip::hideText();
    return true;
}

void ListItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                             const QModelIndex &index) const
{
    QStyleOptionViewItem shifted(option);
    shifted.rect.adjust(index.data(IndentRole).toInt() * IndentStep, 0, 0, 0);
    // The style's own focus mark is faint or absent; ours follows below.
    shifted.state &= ~QStyle::State_HasFocus;
    QStyledItemDelegate::paint(painter, shifted, index);

    // A list with the keyboard and no current entry marks its first one, as a
    // list box does: the keys start there.
    const auto *view = qobject_cast<const QAbstractItemView *>(option.widget);
    const bool focused =
        (option.state & QStyle::State_HasFocus) ||
        (view && view->hasFocus() && !view->currentIndex().isValid() && index.row() == 0);
    if (focused)
        DrawFocusFrame(painter, option.rect,
                       option.palette.color(option.state & QStyle::State_Selected
                                                ? QPalette::HighlightedText
                                                : QPalette::Text));
}

void DrawFocusFrame(QPainter *painter, const QRect &rect, const QColor &colour)
{
    painter->save();
    QPen pen(colour, 1, Qt::CustomDashLine);
    pen.setDashPattern({1, 1});
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->drawRect(rect.adjusted(0, 0, -1, -1));
    painter->restore();
}
