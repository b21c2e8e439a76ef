/*
 * Gives a button its standard look by kind and lets Enter press it from elsewhere in its window.
 * The button filters the events of the window recorded in m_window, which watchWindow() updates
 * when the parent changes. SetKind() marks a "bkOK" button as default, which eventFilter()
 * requires before it answers Enter.
 */
#include "TBitBtn.h"

#include <QKeyEvent>
#include <QStyle>

TBitBtn::TBitBtn(QWidget *parent) : QPushButton(parent)
{
    watchWindow();
}

void TBitBtn::SetKind(const QString &kind)
{
    m_kind = kind;
    if (kind == QLatin1String("bkOK")) {
        setText(QStringLiteral("OK"));
        setIcon(style()->standardIcon(QStyle::SP_DialogOkButton, nullptr, this));
        setDefault(true);
    }
}

bool TBitBtn::event(QEvent *e)
{
    if (e->type() == QEvent::ParentChange)
        watchWindow();
    return QPushButton::event(e);
}

void TBitBtn::watchWindow()
{
    QWidget *w = window();
    if (w == m_window)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    // A button without a parent is its own window and needs no filter on itself.
    m_window = w != this ? w : nullptr;
    if (m_window)
        m_window->installEventFilter(this);
}

bool TBitBtn::eventFilter(QObject *watched, QEvent *e)
{
    // Outside a dialog Qt has no default button: an Enter that no control
    // took reaches the window, and the default button answers it.
    if (watched == m_window && e->type() == QEvent::KeyPress && isDefault() && isVisible() &&
        isEnabled()) {
        const auto *key = static_cast<QKeyEvent *>(e);
        // Enter on the numeric pad carries KeypadModifier, so it is masked out; Ctrl+Enter or
        // Shift+Enter passes through.
        const auto mods = key->modifiers() & ~Qt::KeypadModifier;
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && mods == 0) {
            animateClick();
            return true;
        }
    }
    return QPushButton::eventFilter(watched, e);
}
