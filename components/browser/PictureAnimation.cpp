#include "PictureAnimation.h"

namespace {

// Browsers show frames meant to last almost nothing for a tenth of a second.
int frameTime(int delay)
{
    return delay < 20 ? 100 : delay;
}

} // namespace

PictureAnimation::PictureAnimation(QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &PictureAnimation::showNext);
}

void PictureAnimation::play(const DecodedPicture &picture)
{
    stop();
    if (!picture.animationSession || !picture.frameDelay)
        return;
    m_session = picture.animationSession;
    m_timer.start(frameTime(*picture.frameDelay));
    m_waiting = true;
    emit frameWanted(m_session);
}

void PictureAnimation::stop()
{
    m_session = 0;
    m_waiting = false;
    m_next.reset();
    m_timer.stop();
}

void PictureAnimation::take(const DecodedPicture &frame)
{
    if (!m_session || !m_waiting || frame.animationSession != m_session)
        return;
    m_waiting = false;
    if (frame.kind != DecodedPicture::Picture || frame.image.isNull()) {
        stop(); // it stays on the frame shown
        return;
    }
    m_next = frame;
    if (!m_timer.isActive())
        showNext(); // late: its time has come already
}

void PictureAnimation::showNext()
{
    if (!m_next)
        return; // shown as soon as it arrives
    const QImage image = std::move(m_next->image);
    const int delay = m_next->frameDelay.value_or(0);
    m_next.reset();
    m_timer.start(frameTime(delay));
    m_waiting = true;
    emit frameDue(image);
    if (m_session && m_waiting)
        emit frameWanted(m_session);
}
