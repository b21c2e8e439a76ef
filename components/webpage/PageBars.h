#pragma once
// The bars a page view shows inside the area, never as windows: the page's
// own words and questions (alert, confirm, prompt) along its top, and the
// find bar along its foot.

#include <QFrame>

class QLabel;
class QLineEdit;
class QPushButton;

class QuestionBar : public QFrame
{
    Q_OBJECT
public:
    explicit QuestionBar(QWidget *parent);

    // What the page says (alert): a notice with a close box.
    void tell(const QString &text);
    // What the page asks (confirm, or prompt with a field holding value):
    // answered() follows once the user chooses.
    void ask(const QString &text, bool withField, const QString &value);
    bool isAsking() const { return m_asking; }
    QString fieldText() const;
    // Answers as the buttons do; the bar hides.
    void answer(bool ok);

signals:
    void answered(bool ok);
    // Shown, hidden or grown: whoever places it places it anew.
    void changed();

protected:
    bool event(QEvent *event) override;

private:
    void setText(const QString &text);

    QLabel *m_text;
    QLineEdit *m_field;
    QPushButton *m_ok;
    QPushButton *m_cancel;
    bool m_asking = false;
};

class FindBar : public QFrame
{
    Q_OBJECT
public:
    explicit FindBar(QWidget *parent);

    // Shows the bar with the keyboard in its field, its text selected.
    void open();
    QString text() const;
    // The matches the page counted: "3 из 12", or that there are none.
    void setCount(int active, int total);

signals:
    // Find the text, the next match after the one shown or the one before.
    void wanted(const QString &text, bool backward);
    // Escape or the close box: the page takes the keyboard back.
    void closed();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QLineEdit *m_field;
    QLabel *m_count;
};
