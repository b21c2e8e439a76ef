#include "TStatusBar.h"

#include "PathText.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QSizeGrip>

TStatusBar::TStatusBar(QWidget *parent) : QStatusBar(parent), m_row(new QWidget(this))
{
    setSizeGripEnabled(true);
    // The panels share one row of their own: QStatusBar would space its items
    // 6 pixels apart, where the original's panels stand 2 pixels apart.
    auto *layout = new QHBoxLayout(m_row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    // The grip comes and goes with the window's state; the row ends where it starts.
    if (QSizeGrip *grip = findChild<QSizeGrip *>())
        grip->installEventFilter(this);
    // Placed by hand, not as a status bar item: items lose 3 pixels above to
    // the status bar's own spacing, and a sunken panel of 19 pixels less that
    // cuts off the tails of letters.
    placeRow();
}

void TStatusBar::resizeEvent(QResizeEvent *event)
{
    QStatusBar::resizeEvent(event);
    placeRow();
}

bool TStatusBar::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Move:
        placeRow();
        break;
    default:
        break;
    }
    return QStatusBar::eventFilter(watched, event);
}

void TStatusBar::placeRow()
{
    int right = width();
    // The grip stands at the right end; its place may not be laid out yet.
    if (const QSizeGrip *grip = findChild<QSizeGrip *>(); grip && !grip->isHidden())
        right -= grip->sizeHint().width();
    m_row->setGeometry(0, 1, qMax(0, right - 1), qMax(0, height() - 2));
}

void TStatusBar::SetPanels(const QList<int> &widths)
{
    qDeleteAll(m_panels);
    m_panels.clear();
    for (qsizetype i = 0; i <= widths.size(); ++i) {
        auto *label = new QLabel(m_row);
        // A file name such as "<b>x.png" is text, never markup.
        label->setTextFormat(Qt::PlainText);
        // Each panel sunken on its own, whatever the style draws around items,
        // so the panels stand apart as on the original platform.
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setLineWidth(1);
        label->setIndent(2);
        if (i < widths.size())
            label->setFixedWidth(widths[i]);
        static_cast<QHBoxLayout *>(m_row->layout())->addWidget(label, i < widths.size() ? 0 : 1);
        m_panels.append(label);
    }
}

QString TStatusBar::PanelText(int index) const
{
    return m_panels.value(index) ? m_panels[index]->text() : QString();
}

void TStatusBar::SetPanelText(int index, const QString &text)
{
    if (QLabel *label = m_panels.value(index))
        label->setText(PathForDisplay(text)); // a file name's undecodable bytes show as such
}

void TStatusBar::SetPanelWidths(const QString &widths)
{
    m_widths = widths;
    QList<int> list;
    const QStringList parts = widths.split(u',', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i + 1 < parts.size(); ++i)
        list.append(parts[i].trimmed().toInt());
    SetPanels(list);
}
