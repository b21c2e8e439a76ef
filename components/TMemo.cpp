/*
 * Maps the box's text to lines split at newlines; an empty box gives one empty line.
 */
#include "TMemo.h"

TMemo::TMemo(QWidget *parent) : QPlainTextEdit(parent) {}

QStringList TMemo::Lines() const
{
    return toPlainText().split(u'\n');
}

void TMemo::SetLines(const QStringList &lines)
{
    setPlainText(lines.join(u'\n'));
}
