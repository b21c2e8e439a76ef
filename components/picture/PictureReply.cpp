#include "PictureReply.h"

#include "PictureNames.h"

PictureReply::PictureReply(const PictureRequest &request, Cancel cancel)
    : m_cancel(std::move(cancel)), m_request(request)
{}

PictureReply::~PictureReply()
{
    if (!m_finished && m_cancel)
        m_cancel(this);
}

void PictureReply::deliver(const DecodedPicture &picture)
{
    if (m_finished)
        return;
    m_finished = true;
    m_picture = picture;
    // A picture's name on a page, or on bytes of no kind known: never handed
    // on as a page, whose scripts would run by merely walking a folder.
    if ((picture.kind == DecodedPicture::Page || picture.failure == PictureFailure::UnknownKind) &&
        IsPictureName(m_request.path)) {
        m_picture = DecodedPicture::failed(PictureFailure::NotPicture);
        m_picture.file = picture.file;
    }
    emit finished();
}

void PictureReply::progress(const DecodedPicture &picture, int rows)
{
    if (!m_finished)
        emit progressed(picture, rows);
}
