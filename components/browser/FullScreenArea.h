#pragma once
// Shows one widget of a window alone on the whole screen, and puts it back
// where it was: at its place in its parent's layout (a stand-in keeps the
// place meanwhile) or at its geometry, in its place in the tab order. The
// widget becomes a full-screen window of its own, so the window it came from
// keeps its state and its other widgets, and the window manager sees a new
// window asking for full screen as it is mapped, which every one honours.
// F11 and Esc that reach the widget toggle and leave, and while it is full
// screen they are caught before anything inside it; a close of either
// window (Alt+F4 on the full-screen one, say) only puts the widget back.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>

class QWidget;

class FullScreenArea : public QObject
{
    Q_OBJECT
public:
    // Becomes a child of area; the area is left alone until setOn(true).
    explicit FullScreenArea(QWidget *area);
    ~FullScreenArea() override;

    bool isOn() const { return m_on; }
    void setOn(bool on);

signals:
    void toggled(bool on);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void enter();
    void leave();

    QWidget *m_area;
    bool m_on = false;
    QPointer<QWidget> m_parent;
    QPointer<QWidget> m_window;          // the window the area came from
    QPointer<QWidget> m_standIn;         // in the layout meanwhile
    QList<QPointer<QWidget>> m_tabOrder; // the window's, as it was
    QPointer<QWidget> m_focus;           // inside the area, to have the keyboard back
    QRect m_geometry;
    Qt::WindowFlags m_flags;
};
