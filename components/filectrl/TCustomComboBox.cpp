#include "TCustomComboBox.h"

#include <QAbstractItemView>
#include <QEvent>

void TCustomComboBox::changeEvent(QEvent *event)
{
    // The drop-down is a window of its own: palette and font stop at it.
    if (event->type() == QEvent::PaletteChange)
        view()->setPalette(palette());
    else if (event->type() == QEvent::FontChange)
        view()->setFont(font());
    QComboBox::changeEvent(event);
}
