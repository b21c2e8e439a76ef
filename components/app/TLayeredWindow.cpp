/*
 * Passes a window's colour key and opacity to the layering call, which here only logs them in a
 * process-wide list. An event filter repeats this for each new native handle the window gets.
 */
#include "TLayeredWindow.h"

#include <QEvent>

namespace {
QList<LayeredWindowCall> &calls()
{
    static QList<LayeredWindowCall> list;
    return list;
}
} // namespace

bool SetLayeredWindowAttributes(WId window, quint32 colorKey, quint8 alpha, quint32 flags)
{
    calls().append({window, colorKey, alpha, flags});
    return false;
}

const QList<LayeredWindowCall> &LayeredWindowCalls()
{
    return calls();
}

TLayeredWindow::TLayeredWindow(QWidget *window, bool colorKey, quint32 colorKeyValue,
                               bool alphaBlend, quint8 alphaValue)
    : QObject(window), m_window(window), m_colorKey(colorKey), m_colorKeyValue(colorKeyValue),
      m_alphaBlend(alphaBlend), m_alphaValue(alphaValue)
{
    setObjectName(QStringLiteral("LayeredWindow"));
    window->installEventFilter(this);
    // A handle that already exists has had its WinIdChange, so it is served here.
    if (window->testAttribute(Qt::WA_WState_Created))
        apply();
}

bool TLayeredWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The id also changes when the handle goes away; with no handle there is nothing to apply to.
    if (watched == m_window && event->type() == QEvent::WinIdChange &&
        m_window->internalWinId() != 0)
        apply();
    return QObject::eventFilter(watched, event);
}

void TLayeredWindow::apply()
{
    m_exStyle |= WS_EX_LAYERED;
    // The key goes over exactly as stored: a system-colour reference stays one.
    const quint32 flags = (m_colorKey ? LWA_COLORKEY : 0) | (m_alphaBlend ? LWA_ALPHA : 0);
    SetLayeredWindowAttributes(m_window->internalWinId(), m_colorKeyValue, m_alphaValue, flags);
}
