#include "PictureReply.h"

#include "DecodePool.h"

PictureReply::PictureReply(DecodePool *pool, const PictureRequest &request)
    : m_pool(pool), m_request(request)
{}

PictureReply::~PictureReply()
{
    if (!m_finished && m_pool)
        m_pool->cancel(this);
}

void PictureReply::deliver(const DecodedPicture &picture)
{
    if (m_finished)
        return;
    m_finished = true;
    m_picture = picture;
    m_picture.serial = m_request.serial;
    emit finished();
}

void PictureReply::progress(DecodedPicture picture, int rows)
{
    if (m_finished)
        return;
    picture.serial = m_request.serial;
    emit progressed(picture, rows);
}
