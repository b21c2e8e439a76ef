/*
 * Hands palette and font changes on to the drop-down's view, and draws the focus frame over the
 * finished control.
 */
#include "TCustomComboBox.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QPainter>
#include <QStyleOptionComboBox>

#include "ListItemDelegate.h"

void TCustomComboBox::changeEvent(QEvent *event)
{
    // The drop-down is a window of its own: palette and font stop at it.
    if (event->type() == QEvent::PaletteChange)
        view()->setPalette(palette());
    else if (event->type() == QEvent::FontChange)
        view()->setFont(font());
    QComboBox::changeEvent(event);
}

void TCustomComboBox::paintEvent(QPaintEvent *event)
{
    // The base paints first, or it would cover the frame.
    QComboBox::paintEvent(event);
    if (!hasFocus())
        return;
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // The style tells where the text field lies, so the frame leaves out the arrow button.
    const QRect field =
        style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    QPainter painter(this);
    DrawFocusFrame(&painter, field, palette().color(QPalette::Text));
}
