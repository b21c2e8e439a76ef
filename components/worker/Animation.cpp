#include "Animation.h"

#include "DecodeProgress.h"
#include "PictureRequest.h"

bool Animation::open(quint64 id, DecodedPicture &picture, const PictureRequest &request)
{
    m_id = id;
    const QByteArray data = std::move(picture.animation);
    picture.animation.clear();
    m_fullSize = picture.fullSize;
    m_frames = 0;
    m_plays = 0;
    m_playEnded = false;
    m_source = FrameSource::open(
        data, picture.format, PictureTargetSize(picture.fullSize, request.box, request.memoryLimit),
        request.memoryLimit);
    const QImage still = picture.image;
    if (m_source && next(picture)) {
        // Rows of the still may have been handed over while it decoded: in a
        // picture of the same size and format they would pass for the first
        // frame's. The frame replaces them all.
        DecodeProgress *progress = DecodeProgressScope::current();
        if (progress && still.size() == picture.image.size() &&
            still.format() == picture.image.format())
            progress->passReady(picture.image, picture.fullSize);
        return true;
    }
    m_source.reset();
    m_id = 0;
    return picture.kind == DecodedPicture::Picture && !picture.image.isNull();
}

bool Animation::next(DecodedPicture &picture)
{
    if (!m_source)
        return false;
    QImage image = m_source->read();
    if (image.isNull() && m_frames > 0) {
        // A play that ended early, where a frame could not be read, counts.
        if (!m_playEnded) {
            ++m_plays;
            if (m_source->loopCount() && m_plays >= m_source->loopCount())
                return false;
        }
        m_source->rewind(); // from the start again, as browsers loop
        m_frames = 0;
        image = m_source->read();
    }
    if (image.isNull())
        return false;
    ++m_frames;
    picture.kind = DecodedPicture::Picture;
    picture.fullSize = m_fullSize;
    image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                            : QImage::Format_RGB32);
    picture.image = std::move(image);
    picture.frameDelay = m_source->delay();
    m_playEnded = m_source->endsPlay();
    if (m_playEnded) {
        ++m_plays;
        // The last frame of the last play, or of an animation of one frame, stays.
        if (m_source->frameCount() <= 1 ||
            (m_source->loopCount() && m_plays >= m_source->loopCount()))
            picture.frameDelay.reset();
    }
    return true;
}
