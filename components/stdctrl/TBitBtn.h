#pragma once
// A push button with a glyph. A Kind such as "bkOK" gives the standard caption
// and glyph and makes it its window's default button, which Enter presses
// wherever the focus is, unless the focused control uses Enter itself.

#include <QPushButton>

class TBitBtn : public QPushButton
{
    Q_OBJECT
    Q_PROPERTY(QString Kind READ Kind WRITE SetKind)
public:
    explicit TBitBtn(QWidget *parent = nullptr);

    QString Kind() const { return m_kind; }
    void SetKind(const QString &kind);

protected:
    bool event(QEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    void watchWindow();

    QString m_kind = QStringLiteral("bkCustom");
    QObject *m_window = nullptr;
};
