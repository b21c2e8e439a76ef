#pragma once
// A multi-line text box of limited capacity whose lines can be read from a text file.

#include <QPlainTextEdit>

class TMemo : public QPlainTextEdit
{
    Q_OBJECT
public:
    // Characters (UTF-16 units) a memo holds unless told otherwise: far more
    // than any help text, little enough to stay responsive.
    static constexpr qsizetype DefaultCapacity = 4 * 1024 * 1024;

    explicit TMemo(QWidget *parent = nullptr);

    QStringList Lines() const;
    void SetLines(const QStringList &lines);
    QString Text() const { return toPlainText(); }
    // Throws EOutOfResources when the text is over capacity, keeping the old one.
    void SetText(const QString &text);
    // Replaces the whole text with a text file's (see TextFile.h); throws
    // EInOutError or EOutOfResources, keeping the old text. A file too large
    // for the memo is never read into memory.
    void LoadFromFile(const QString &path);

    qsizetype Capacity() const { return m_capacity; }
    void SetCapacity(qsizetype capacity) { m_capacity = capacity; }

private:
    qsizetype m_capacity = DefaultCapacity;
};
