#include "TMemo.h"

#include "Exceptions.h"
#include "TextFile.h"

namespace {
[[noreturn]] void overCapacity()
{
    throw EOutOfResources(QStringLiteral("Text exceeds memo capacity"));
}
} // namespace

TMemo::TMemo(QWidget *parent) : QPlainTextEdit(parent) {}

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
