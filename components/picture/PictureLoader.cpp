/*
 * Filters the shared pool's answers by one outstanding ticket, zero meaning none is awaited.
 */
#include "PictureLoader.h"

#include "DecodePool.h"

PictureLoader::PictureLoader(QObject *parent) : QObject(parent), m_pool(DecodePool::shared())
{
    connect(m_pool, &DecodePool::finished, this,
            [this](quint64 ticket, const DecodedPicture &picture) {
                if (ticket != m_ticket)
                    return;
                // Cleared before emitting, so a slot that calls load() keeps its new ticket.
                m_ticket = 0;
                emit loaded(picture);
            });
}

PictureLoader::~PictureLoader()
{
    cancel();
}

void PictureLoader::load(const PictureRequest &request)
{
    cancel();
    m_ticket = m_pool->submit(request);
}

void PictureLoader::cancel()
{
    // The pool may be destroyed first, which leaves m_pool null.
    if (m_ticket && m_pool)
        m_pool->cancel(m_ticket);
    m_ticket = 0;
}
