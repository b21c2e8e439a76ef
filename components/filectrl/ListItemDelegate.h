#pragma once
// Draws list entries at a fixed item height, indented by the level an entry
// carries in IndentRole, as the file controls show them, with a dotted focus
// frame around the entry the keys act on. A name cut short shows whole in a
// tooltip.

#include <QStyledItemDelegate>

class ListItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int IndentRole = Qt::UserRole + 100;
    static constexpr int IndentStep = 8;

    explicit ListItemDelegate(QObject *parent = nullptr) : QStyledItemDelegate(parent) {}

    void SetItemHeight(int height) { m_itemHeight = height; }
    int ItemHeight() const { return m_itemHeight; }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;
    // Whether the entry's text does not fit the room the view gives it.
    bool Elided(const QAbstractItemView *view, const QStyleOptionViewItem &option,
                const QModelIndex &index) const;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;

private:
    int m_itemHeight = 16;
};

// The dotted frame that marks where the keyboard is, drawn inside rect.
void DrawFocusFrame(QPainter *painter, const QRect &rect, const QColor &colour);
