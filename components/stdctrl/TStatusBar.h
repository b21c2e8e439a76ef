#pragma once
// A status bar of panels, each with its own text; the last reaches to the right end.

#include <QStatusBar>

class QLabel;

class TStatusBar : public QStatusBar
{
    Q_OBJECT
    // Comma-separated panel widths as stored; the last panel's width plays no part.
    Q_PROPERTY(QString PanelWidths READ PanelWidths WRITE SetPanelWidths)
public:
    explicit TStatusBar(QWidget *parent = nullptr);

    // Widths of all panels but the last, which takes what is left.
    void SetPanels(const QList<int> &widths);
    QString PanelWidths() const { return m_widths; }
    void SetPanelWidths(const QString &widths);
    int PanelCount() const { return int(m_panels.size()); }
    QString PanelText(int index) const;
    // Path text is welcome: bytes that are not valid UTF-8 show as U+FFFD.
    void SetPanelText(int index, const QString &text);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void placeRow();

    QWidget *m_row;
    QList<QLabel *> m_panels;
    QString m_widths;
};
