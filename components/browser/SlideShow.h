#pragma once
// The slide show's clock: a step to the next picture every interval, counted
// from the moment the picture before is on screen, held while paused. It
// moves nothing itself: stepWanted() asks whoever holds the list.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class SlideShow : public QObject
{
    Q_OBJECT
public:
    static constexpr int DefaultSeconds = 4;

    explicit SlideShow(QObject *parent = nullptr);

    bool isRunning() const { return m_running; }
    bool isPaused() const { return m_paused; }
    int seconds() const { return m_seconds; }
    void setSeconds(int seconds);

    void start();
    void stop();
    void setPaused(bool paused);
    // The picture asked for is on screen: its time starts now.
    void pictureShown();
    // Whether the list holds a picture after the one shown.
    void setHasNext(bool hasNext) { m_hasNext = hasNext; }

signals:
    void stepWanted();
    // The show ended: by stop(), or at the end of the list.
    void stopped();

private:
    void due();

    QTimer m_timer;
    int m_seconds = DefaultSeconds;
    int m_left = 0; // ms still due when paused
    QElapsedTimer m_since;
    bool m_running = false;
    bool m_paused = false;
    bool m_hasNext = false;
    bool m_stepping = false; // a step asked for, its picture not yet shown
};
