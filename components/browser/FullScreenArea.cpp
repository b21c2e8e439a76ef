#include "FullScreenArea.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QWidget>

FullScreenArea::FullScreenArea(QWidget *area) : QObject(area), m_area(area)
{
    area->installEventFilter(this);
}

FullScreenArea::~FullScreenArea()
{
    delete m_standIn;
}

void FullScreenArea::setOn(bool on)
{
    if (on == m_on)
        return;
    if (on)
        enter();
    else
        leave();
    emit toggled(m_on);
}

void FullScreenArea::enter()
{
    m_parent = m_area->parentWidget();
    if (!m_parent) {
        // A window already: it only changes state.
        m_area->setWindowState(m_area->windowState() | Qt::WindowFullScreen);
        m_on = true;
        return;
    }
    m_window = m_area->window();
    m_geometry = m_area->geometry();
    m_flags = m_area->windowFlags();
    QWidget *focus = QApplication::focusWidget();
    m_focus = focus && m_area->isAncestorOf(focus) ? focus : nullptr;
    // Qt puts a widget that comes back at the end of the tab order.
    m_tabBefore = nullptr;
    for (QWidget *w = m_area->previousInFocusChain(); w && w != m_area && w != m_window;
         w = w->previousInFocusChain())
        if (!m_area->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus)) {
            m_tabBefore = w;
            break;
        }
    if (QLayout *layout = m_parent->layout(); layout && layout->indexOf(m_area) >= 0) {
        m_standIn = new QWidget(m_parent);
        m_standIn->setSizePolicy(m_area->sizePolicy());
        m_standIn->setMinimumSize(m_area->minimumSize());
        m_standIn->setMaximumSize(m_area->maximumSize());
        delete layout->replaceWidget(m_area, m_standIn);
        m_standIn->show();
    }
    m_window->installEventFilter(this);
    m_area->setParent(nullptr, Qt::Window);
    m_area->setWindowTitle(m_window->windowTitle());
    m_area->setWindowIcon(m_window->windowIcon());
    m_area->showFullScreen();
    m_area->raise();
    m_area->activateWindow();
    if (m_focus)
        m_focus->setFocus(Qt::OtherFocusReason);
    m_on = true;
}

void FullScreenArea::leave()
{
    m_on = false;
    if (!m_parent) {
        if (!m_area->parentWidget())
            m_area->setWindowState(m_area->windowState() & ~Qt::WindowFullScreen);
        return;
    }
    if (m_window)
        m_window->removeEventFilter(this);
    m_area->setParent(m_parent, m_flags);
    if (m_standIn) {
        if (QLayout *layout = m_parent->layout())
            delete layout->replaceWidget(m_standIn, m_area);
        delete m_standIn;
    } else {
        m_area->setGeometry(m_geometry);
    }
    if (m_tabBefore)
        QWidget::setTabOrder(m_tabBefore, m_area);
    m_area->show();
    if (m_window) {
        m_window->raise();
        m_window->activateWindow();
    }
    if (m_focus)
        m_focus->setFocus(Qt::OtherFocusReason);
    m_parent = nullptr;
}

bool FullScreenArea::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        // Keys that reach the area unused: the page view's, a message's.
        if (watched == m_area) {
            const auto *key = static_cast<QKeyEvent *>(event);
            const bool plain = !(key->modifiers() & ~Qt::KeypadModifier);
            if (plain && key->key() == Qt::Key_F11) {
                setOn(!m_on);
                return true;
            }
            if (plain && key->key() == Qt::Key_Escape && m_on) {
                setOn(false);
                return true;
            }
        }
        break;
    case QEvent::Close:
        if (m_on && m_parent) {
            // Closing the full-screen window puts the area back; closing the
            // window it came from closes it with the area in its place.
            if (watched == m_area)
                event->ignore();
            setOn(false);
            return watched == m_area;
        }
        break;
    case QEvent::WindowStateChange:
        // The window manager took full screen away: the area goes home.
        if (watched == m_area && m_on && m_parent && !m_area->isFullScreen())
            QMetaObject::invokeMethod(
                this, [this] { setOn(false); }, Qt::QueuedConnection);
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
