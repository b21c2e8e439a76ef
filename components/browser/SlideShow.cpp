/*
 * Times a slide show with one single-shot timer, armed anew for each picture. pictureShown()
 * starts the interval, due() asks for a step or ends the show, and the owner answers by showing a
 * picture and calling pictureShown() again.
 */
#include "SlideShow.h"

SlideShow::SlideShow(QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &SlideShow::due);
}

void SlideShow::setSeconds(int seconds)
{
    m_seconds = qMax(1, seconds);
    // Time already spent counts: from 8 s to 4 s after 3 s leaves 1 s, after 6 s the step is due
    // at once.
    if (m_running && !m_paused && !m_stepping)
        m_timer.start(qMax(0, m_seconds * 1000 - int(m_since.elapsed())));
}

void SlideShow::start()
{
    m_running = true;
    m_paused = false;
    m_stepping = false;
    pictureShown();
}

void SlideShow::stop()
{
    // Keeps stopped() to one signal per show.
    if (!m_running)
        return;
    m_running = false;
    m_paused = false;
    m_timer.stop();
    emit stopped();
}

void SlideShow::setPaused(bool paused)
{
    if (!m_running || paused == m_paused)
        return;
    m_paused = paused;
    if (paused) {
        m_left = m_timer.isActive() ? m_timer.remainingTime() : 0;
        m_timer.stop();
    } else {
        m_since.start();
        m_timer.start(m_left);
    }
}

void SlideShow::pictureShown()
{
    if (!m_running)
        return;
    m_stepping = false;
    m_since.start();
    if (!m_paused)
        m_timer.start(m_seconds * 1000);
    else
        m_left = m_seconds * 1000;
}

void SlideShow::due()
{
    if (!m_running || m_paused)
        return;
    // The last picture has had its time: the show is over.
    if (!m_hasNext)
        return stop();
    // Set before the signal: a slot may show the picture or stop the show right away, and nothing
    // after it may undo that.
    m_stepping = true;
    // A file that shows no picture (a message in its place) has its time too.
    m_timer.start(m_seconds * 1000);
    emit stepWanted();
}
