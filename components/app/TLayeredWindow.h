#pragma once
// Colour-key and alpha layering of a top-level window. Each time the window's
// native handle is created the attributes are handed to the windowing system.
// This platform has no colour-keyed windows: the call is recorded and the
// window stays an ordinary one.

#include <QList>
#include <QObject>
#include <QWidget>

constexpr quint32 WS_EX_LAYERED = 0x00080000u;
constexpr quint32 LWA_COLORKEY = 1u;
constexpr quint32 LWA_ALPHA = 2u;

struct LayeredWindowCall
{
    WId window;
    quint32 colorKey;
    quint8 alpha;
    quint32 flags;
};

// The windowing system's entry point; returns false when it has none (always, here).
bool SetLayeredWindowAttributes(WId window, quint32 colorKey, quint8 alpha, quint32 flags);
// Every call made so far, oldest first.
const QList<LayeredWindowCall> &LayeredWindowCalls();

class TLayeredWindow : public QObject
{
    Q_OBJECT
public:
    TLayeredWindow(QWidget *window, bool colorKey, quint32 colorKeyValue, bool alphaBlend,
                   quint8 alphaValue);

    // The extended window style the window carries; WS_EX_LAYERED once applied.
    quint32 ExStyle() const { return m_exStyle; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void apply();

    QWidget *m_window;
    bool m_colorKey;
    quint32 m_colorKeyValue;
    bool m_alphaBlend;
    quint8 m_alphaValue;
    quint32 m_exStyle = 0;
};
