#include "TMemo.h"

#include "Exceptions.h"
#include "FileSystem.h"
#include "IoCall.h"
#include "TextFile.h"

#include <QKeyEvent>
#include <optional>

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

namespace {
// No encoding takes more than four bytes for one character, plus a byte-order mark.
qint64 byteLimit(qsizetype capacity)
{
    return qint64(capacity) * 4 + 4;
}

QString readText(const QString &path, qint64 maxBytes)
{
    const auto bytes = ReadFileBytes(path, maxBytes);
    if (!bytes)
        overCapacity();
    return NormalizeLineBreaks(DecodeText(*bytes));
}
} // namespace

void TMemo::LoadFromFile(const QString &path)
{
    SetText(readText(path, byteLimit(m_capacity)));
}

void TMemo::LoadFromFileIfExists(const QString &path)
{
    IoCall<std::optional<QString>> read([path, maxBytes = byteLimit(m_capacity)] {
        const QString found = MatchNameCase(path);
        return FileExists(found) ? std::optional(readText(found, maxBytes)) : std::nullopt;
    });
    if (read.Wait()) {
        if (const auto text = read.Take())
            SetText(*text);
        return;
    }
    // Thrown from the event that brings the answer, as from any handler.
    read.Then(this, [this](IoCall<std::optional<QString>> done) {
        if (const auto text = done.Take())
            SetText(*text);
    });
}
