#pragma once
// A multi-line text box of limited capacity whose lines can be read from a text file.
// Read-only, its text can still be walked with the caret and selected from the
// keyboard; Enter stays in the memo (WantReturns) rather than pressing the
// window's default button.

#include <QPlainTextEdit>

class TMemo : public QPlainTextEdit
{
    Q_OBJECT
    Q_PROPERTY(bool WantReturns READ WantReturns WRITE SetWantReturns)
public:
    // Characters (UTF-16 units) a memo holds unless told otherwise: far more
    // than any help text, little enough to stay responsive.
    static constexpr qsizetype DefaultCapacity = qsizetype(4) * 1024 * 1024;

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
    // The same for a file that may be missing (then nothing changes) and is
    // found by its name regardless of case (MatchNameCase), all of it off the
    // GUI thread: a disk that does not answer at once leaves the text as it
    // is until it does, and what fails then is reported as from an event.
    void LoadFromFileIfExists(const QString &path);

    qsizetype Capacity() const { return m_capacity; }
    void SetCapacity(qsizetype capacity) { m_capacity = capacity; }

    bool WantReturns() const { return m_wantReturns; }
    void SetWantReturns(bool want) { m_wantReturns = want; }

protected:
    void changeEvent(QEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;

private:
    void keepKeyboardSelection();

    qsizetype m_capacity = DefaultCapacity;
    bool m_wantReturns = true;
};
