#include "FullScreenArea.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QWidget>
#include <QWindow>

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
    // Qt puts a widget that comes back at the end of the tab order: the
    // window's order is kept to be laid again.
    m_tabOrder.clear();
    for (QWidget *w = m_window->nextInFocusChain(); w && w != m_window; w = w->nextInFocusChain())
        if (w->focusPolicy() & Qt::TabFocus)
            m_tabOrder.append(w);
    if (QLayout *layout = m_parent->layout(); layout && layout->indexOf(m_area) >= 0) {
        m_standIn = new QWidget(m_parent);
        m_standIn->setSizePolicy(m_area->sizePolicy());
        m_standIn->setMinimumSize(m_area->minimumSize());
        m_standIn->setMaximumSize(m_area->maximumSize());
        delete layout->replaceWidget(m_area, m_standIn);
        m_standIn->show();
    }
    m_window->installEventFilter(this);
    // The area belongs to its window: it goes with it, wherever it is shown.
    connect(m_parent, &QObject::destroyed, this, [this] {
        if (m_on)
            delete m_area;
    });
    m_area->setParent(nullptr, Qt::Window);
    m_area->setWindowTitle(m_window->windowTitle());
    m_area->setWindowIcon(m_window->windowIcon());
    qApp->installEventFilter(this);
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
    qApp->removeEventFilter(this);
    if (!m_parent) {
        if (!m_area->parentWidget())
            m_area->setWindowState(m_area->windowState() & ~Qt::WindowFullScreen);
        return;
    }
    if (m_window)
        m_window->removeEventFilter(this);
    disconnect(m_parent, &QObject::destroyed, this, nullptr);
    // Hidden first: Qt lets go of the active window as it hides, and the
    // window the area goes back to is then asked to take the keyboard.
    m_area->hide();
    if (m_window) {
        m_window->raise();
        m_window->activateWindow();
    }
    m_area->setParent(m_parent, m_flags);
    if (m_standIn) {
        if (QLayout *layout = m_parent->layout())
            delete layout->replaceWidget(m_standIn, m_area);
        delete m_standIn;
    } else {
        m_area->setGeometry(m_geometry);
    }
    QWidget *previous = nullptr;
    for (const QPointer<QWidget> &w : std::exchange(m_tabOrder, {})) {
        if (!w)
            continue;
        if (previous)
            QWidget::setTabOrder(previous, w);
        previous = w;
    }
    m_area->show();
    // Qt may let go of its active window as the full-screen one goes while the
    // system already counts the window the area is back in as active; then
    // asking the system again changes nothing, and the keys would go nowhere.
    if (m_window && QApplication::activeWindow() != m_window && m_window->windowHandle() &&
        m_window->windowHandle()->isActive())
        QApplication::setActiveWindow(m_window);
    if (m_focus)
        m_focus->setFocus(Qt::OtherFocusReason);
    m_parent = nullptr;
}

bool FullScreenArea::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        // Keys that reach the area unused (a message's), and while on, any
        // key inside it before it gets there: a page that swallows Esc
        // cannot keep the screen.
        if (watched == m_area || (m_on && watched->isWidgetType() &&
                                  m_area->isAncestorOf(static_cast<QWidget *>(watched)))) {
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
        if (m_on && m_parent && (watched == m_area || watched == m_window)) {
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
                this,
                [this] {
                    if (!m_area->isFullScreen())
                        setOn(false);
                },
                Qt::QueuedConnection);
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
