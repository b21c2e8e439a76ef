#include "Animation.h"

#include "PictureRequest.h"

bool Animation::open(quint64 id, DecodedPicture &picture, const PictureRequest &request)
{
    m_id = id;
    m_data = std::move(picture.animation);
    picture.animation.clear();
    m_format = picture.format;
    m_fullSize = picture.fullSize;
    m_size = PictureTargetSize(picture.fullSize, request.box, request.memoryLimit);
    m_frames = 0;
    rewind();
    return next(picture);
}

bool Animation::next(DecodedPicture &picture)
{
    QImage image = m_reader ? m_reader->read() : QImage();
    if (image.isNull() && m_frames > 0) {
        rewind(); // from the start again, as browsers loop
        image = m_reader->read();
    }
    if (image.isNull())
        return false;
    ++m_frames;
    picture.kind = DecodedPicture::Picture;
    picture.fullSize = m_fullSize;
    image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                            : QImage::Format_RGB32);
    picture.image = std::move(image);
    picture.frameDelay = qMax(0, m_reader->nextImageDelay());
    return true;
}

void Animation::rewind()
{
    m_frames = 0;
    m_reader.reset();
    m_buffer.close();
    m_buffer.setBuffer(&m_data);
    m_buffer.open(QIODevice::ReadOnly);
    m_reader = std::make_unique<QImageReader>(&m_buffer, m_format);
    m_reader->setDecideFormatFromContent(false);
    m_reader->setScaledSize(m_size);
}
