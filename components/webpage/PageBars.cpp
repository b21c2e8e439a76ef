/*
 * Builds two bars that start hidden and report the user's choices by signals, leaving the work on
 * the page to whoever listens. In the question bar, buttons, Return and Escape meet in answer(),
 * and m_asking tells a pending question from a plain notice. The find bar does no searching: it
 * emits the text and direction wanted, and the listener hands the result back through setCount().
 */
#include "PageBars.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

namespace {

// In QChar units: a text of 500 is shown whole, one of 501 as its first 500 and an ellipsis.
constexpr qsizetype MaxText = 500;

QToolButton *toolButton(QWidget *parent, const QString &text, const QString &tip)
{
    auto *button = new QToolButton(parent);
    button->setText(text);
    button->setToolTip(tip);
    button->setAutoRaise(true);
    return button;
}

void paintAsNotice(QFrame *bar)
{
    bar->setFrameShape(QFrame::StyledPanel);
    // A child widget does not paint its own background unless told to; without this the Window
    // colour below would not show. The text colour is set with it, so a light-on-dark theme cannot
    // leave pale text on the pale bar.
    bar->setAutoFillBackground(true);
    QPalette palette = bar->palette();
    palette.setColor(QPalette::Window, QColor(0xFF, 0xF4, 0xC2));
    palette.setColor(QPalette::WindowText, Qt::black);
    bar->setPalette(palette);
}

} // namespace

QuestionBar::QuestionBar(QWidget *parent)
    : QFrame(parent), m_text(new QLabel(this)), m_field(new QLineEdit(this)),
      m_ok(new QPushButton(QStringLiteral("ОК"), this)),
      m_cancel(new QPushButton(QStringLiteral("Отмена"), this))
{
    setObjectName(QStringLiteral("PageNoticeBar"));
    paintAsNotice(this);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 4, 4);
    m_text->setObjectName(QStringLiteral("PageNotice"));
    // The words come from the page: as plain text, any tags in them are shown, not rendered.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_field->setObjectName(QStringLiteral("PageAnswer"));
    m_ok->setObjectName(QStringLiteral("PageAnswerOk"));
    m_cancel->setObjectName(QStringLiteral("PageAnswerCancel"));
    layout->addWidget(m_text, 1);
    layout->addWidget(m_field, 1);
    layout->addWidget(m_ok);
    layout->addWidget(m_cancel);
    auto *close = toolButton(this, QStringLiteral("✕"), QStringLiteral("Закрыть"));
    layout->addWidget(close, 0, Qt::AlignTop);
    connect(close, &QToolButton::clicked, this, [this] { answer(false); });
    connect(m_ok, &QPushButton::clicked, this, [this] { answer(true); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { answer(false); });
    connect(m_field, &QLineEdit::returnPressed, this, [this] { answer(true); });
    // Hidden explicitly, or the bar would appear along with its parent.
    hide();
}

void QuestionBar::setText(const QString &text)
{
    m_text->setText(text.size() > MaxText ? text.left(MaxText) + QStringLiteral("…") : text);
}

void QuestionBar::tell(const QString &text)
{
    setText(text);
    m_asking = false;
    // The casts give the list a single element type, which the loop needs to deduce it from three
    // different pointer types.
    for (QWidget *part : {static_cast<QWidget *>(m_field), static_cast<QWidget *>(m_ok),
                          static_cast<QWidget *>(m_cancel)})
        part->hide();
    show();
    raise();
}

// The value goes into the field even when the field stays hidden, so nothing is left there from an
// earlier prompt. Focus inside the bar also lets Escape reach event().
void QuestionBar::ask(const QString &text, bool withField, const QString &value)
{
    setText(text);
    m_asking = true;
    m_field->setText(value);
    m_field->setVisible(withField);
    m_ok->show();
    m_cancel->show();
    show();
    raise();
    if (withField) {
        m_field->selectAll();
        m_field->setFocus();
    } else {
        m_ok->setFocus();
    }
}

// Hiding the bar does not clear the field, so a listener to answered() can still read what was
// typed.
QString QuestionBar::fieldText() const
{
    return m_field->text();
}

void QuestionBar::answer(bool ok)
{
    // The state is cleared and the bar hidden before the signal goes out, so a listener may call
    // ask() at once without its new question being undone here. A second call finds m_asking false
    // and emits nothing, as does closing a notice.
    const bool asked = m_asking;
    m_asking = false;
    hide();
    if (asked)
        emit answered(ok);
}

bool QuestionBar::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::LayoutRequest:
        // Emitted before the base class handles the event. LayoutRequest covers a text whose
        // wrapping changes the height needed while the bar stays shown.
        emit changed();
        break;
    case QEvent::KeyPress:
        if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            answer(false);
            // Consumed here, so Escape does not travel on to the parent widget.
            return true;
        }
        break;
    default:
        break;
    }
    return QFrame::event(event);
}

FindBar::FindBar(QWidget *parent)
    : QFrame(parent), m_field(new QLineEdit(this)), m_count(new QLabel(this))
{
    setObjectName(QStringLiteral("FindBar"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 2, 4, 2);
    auto *label = new QLabel(QStringLiteral("Найти:"), this);
    label->setBuddy(m_field);
    m_field->setObjectName(QStringLiteral("FindText"));
    m_field->setClearButtonEnabled(true);
    m_count->setObjectName(QStringLiteral("FindCount"));
    // Room for a wide count, so the field beside it does not change width as the numbers grow.
    m_count->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("888 из 8888")));
    auto *previous =
        toolButton(this, QStringLiteral("▲"), QStringLiteral("Предыдущее совпадение (Shift+F3)"));
    auto *next = toolButton(this, QStringLiteral("▼"), QStringLiteral("Следующее совпадение (F3)"));
    auto *close = toolButton(this, QStringLiteral("✕"), QStringLiteral("Закрыть (Esc)"));
    layout->addWidget(label);
    layout->addWidget(m_field, 1);
    layout->addWidget(m_count);
    layout->addWidget(previous);
    layout->addWidget(next);
    layout->addWidget(close);
    // Each change searches anew from the top, as browsers do.
    connect(m_field, &QLineEdit::textChanged, this,
            [this](const QString &text) { emit wanted(text, false); });
    connect(next, &QToolButton::clicked, this, [this] { emit wanted(text(), false); });
    connect(previous, &QToolButton::clicked, this, [this] { emit wanted(text(), true); });
    connect(close, &QToolButton::clicked, this, [this] {
        hide();
        emit closed();
    });
    hide();
}

// Text from an earlier search stays and is selected, so typing replaces it. Opening emits nothing:
// a search starts with an edit, Enter or an arrow button.
void FindBar::open()
{
    show();
    raise();
    m_field->setFocus(Qt::ShortcutFocusReason);
    m_field->selectAll();
}

QString FindBar::text() const
{
    return m_field->text();
}

void FindBar::setCount(int active, int total)
{
    // The empty field is tested first, so a total of 0 for no text leaves the label blank instead
    // of reporting no matches.
    if (m_field->text().isEmpty())
        m_count->clear();
    else if (total <= 0)
        m_count->setText(QStringLiteral("Не найдено"));
    else
        m_count->setText(QStringLiteral("%1 из %2").arg(active).arg(total));
}

void FindBar::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        hide();
        emit closed();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter: // the field leaves them to the bar
        // Shift with Enter searches backward. Returning without the base class leaves the event
        // accepted, so the parent does not get the key as well.
        emit wanted(text(), event->modifiers() & Qt::ShiftModifier);
        return;
    default:
        QFrame::keyPressEvent(event);
    }
}
