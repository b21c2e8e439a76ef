#include "PictureLoader.h"

#include "DecodePool.h"

#include <cerrno>
#include <cmath>

QSize PictureTargetSize(const QSize &fullSize, const QSize &box, qint64 limit)
{
    QSize target = fullSize;
    if (box.isValid() && !box.isEmpty() &&
        (fullSize.width() > box.width() || fullSize.height() > box.height()))
        target = fullSize.scaled(box, Qt::KeepAspectRatio);
    const double pixels = double(target.width()) * target.height();
    const double allowed = double(limit) / 4;
    if (pixels > allowed) {
        const double factor = std::sqrt(allowed / pixels);
        target = QSize(int(target.width() * factor), int(target.height() * factor));
    }
    return target.expandedTo(QSize(1, 1));
}

DecodedPicture PictureReadFailure(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return DecodedPicture::failed(PictureFailure::NotFound);
    case EACCES:
    case EPERM:
        return DecodedPicture::failed(PictureFailure::AccessDenied);
    default:
        return DecodedPicture::failed(PictureFailure::ReadFailed, {}, error);
    }
}

PictureLoader::PictureLoader(QObject *parent) : QObject(parent), m_pool(DecodePool::shared())
{
    connect(m_pool, &DecodePool::finished, this,
            [this](quint64 ticket, const DecodedPicture &picture) {
                if (ticket != m_ticket)
                    return;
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
    if (m_ticket && m_pool)
        m_pool->cancel(m_ticket);
    m_ticket = 0;
}
