#include "TMemo.h"

#include "Exceptions.h"
#include "TextFile.h"

#include <QKeyEvent>

namespace {
[[noreturn]] void overCapacity()
{
    throw EOutOfResources(QStringLiteral("Text exceeds memo capacity"));
}
} // namespace

TMemo::TMemo(QWidget *parent) : QPlainTextEdit(parent) {}

void TMemo::changeEvent(QEvent *e)
{
    QPlainTextEdit::changeEvent(e);
    if (e->type() == QEvent::ReadOnlyChange)
        keepKeyboardSelection();
}

void TMemo::keepKeyboardSelection()
{
    // Qt's read-only text takes the mouse only; a read-only memo keeps its caret.
    if (isReadOnly())
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

void TMemo::keyPressEvent(QKeyEvent *e)
{
    const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    const auto mods = e->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    if (enter && mods == 0) {
        if (!m_wantReturns) {
            e->ignore(); // for the window's default button
            return;
        }
        if (isReadOnly()) {
            e->accept(); // the memo's, though there is nothing to insert
            return;
        }
    }
    QPlainTextEdit::keyPressEvent(e);
}

QStringList TMemo::Lines() const
{
    return toPlainText().split(u'\n');
}

void TMemo::SetLines(const QStringList &lines)
{
    SetText(lines.join(u'\n'));
}

void TMemo::SetText(const QString &text)
{
    if (text.size() > m_capacity)
        overCapacity();
    setPlainText(text);
}

void TMemo::LoadFromFile(const QString &path)
{
    // No encoding takes more than four bytes for one character, plus a byte-order mark.
    const auto bytes = ReadFileBytes(path, qint64(m_capacity) * 4 + 4);
    if (!bytes)
        overCapacity();
    SetText(NormalizeLineBreaks(DecodeText(*bytes)));
}
