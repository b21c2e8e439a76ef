#pragma once
// Plays an animation whose frames arrive one by one from elsewhere: each frame
// is asked for once the one before is on screen, and shown when its time has
// come. It never decodes: frameWanted() asks, take() answers.

#include "PictureRequest.h"

#include <QImage>
#include <QObject>
#include <QTimer>
#include <optional>

class PictureAnimation : public QObject
{
    Q_OBJECT
public:
    explicit PictureAnimation(QObject *parent = nullptr);

    // Plays on from picture, its first frame, when it is one that moves.
    void play(const DecodedPicture &picture);
    void stop();
    // Still waiting for or showing frames of a session.
    bool isPlaying() const { return m_session != 0; }
    quint64 session() const { return m_session; }

    // A frame asked for; one of another session, or not asked for, is dropped.
    // A failure ends the play on the frame shown.
    void take(const DecodedPicture &frame);

signals:
    void frameWanted(quint64 session);
    void frameDue(const QImage &image);

private:
    void showNext();

    quint64 m_session = 0;
    bool m_waiting = false; // a frame has been asked for and not come
    std::optional<DecodedPicture> m_next;
    QTimer m_timer; // the frame on screen's time
};
