/*
 * Turns an animation's bytes into frames at the size shown, through one of two adapters that open
 * picks by format name. QtFrames asks QImageReader for scaled frames; ComposedFrames scales the
 * finished frames of its reader. For both, delay and endsPlay speak of the frame last read. Once
 * read gives null at the end, rewind is needed to play again.
 */
#include "FrameSource.h"

#include "ApngReader.h"
#include "PngDecoder.h"
#include "WebpDecoder.h"

#include <QBuffer>
#include <QImageReader>

namespace {

// What Qt's readers animate (GIF): played for ever, as it always was here.
class QtFrames : public FrameSource
{
public:
    QtFrames(const QByteArray &data, const QByteArray &format, const QSize &size)
        : m_data(data), m_format(format), m_size(size)
    {
        rewind();
    }

    QImage read() override { return m_reader->read(); }
    // nextImageDelay gives -1 on an error, which counts here as no delay.
    int delay() const override { return qMax(0, m_reader->nextImageDelay()); }
    int frameCount() const override { return m_reader->imageCount(); }

    void rewind() override
    {
        // The reader points at the buffer, so it goes first, and the buffer must be closed before
        // setData. A new reader has none of the old one's settings, so they are set again below.
        m_reader.reset();
        m_buffer.close();
        m_buffer.setData(m_data);
        m_buffer.open(QIODevice::ReadOnly);
        m_reader = std::make_unique<QImageReader>(&m_buffer, m_format);
        m_reader->setDecideFormatFromContent(false);
        m_reader->setScaledSize(m_size);
    }

private:
    QByteArray m_data;
    QByteArray m_format;
    QSize m_size;
    QBuffer m_buffer;
    std::unique_ptr<QImageReader> m_reader;
};

// Frames a reader composes at full size (ApngReader, WebpAnimation), scaled
// to the size shown, played as often as the file says.
template <typename Reader> class ComposedFrames : public FrameSource
{
public:
    ComposedFrames(const QByteArray &data, const QSize &size, qint64 memoryLimit)
        : m_reader(data, memoryLimit), m_size(size)
    {}

    bool isValid() const { return m_reader.isValid(); }

    QImage read() override
    {
        const QImage frame = m_reader.read();
        // A null frame goes back as it is, since it tells Animation::next to rewind or give up.
        if (frame.isNull() || frame.size() == m_size)
            return frame;
        return frame.scaled(m_size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    int delay() const override { return m_reader.delay(); }
    // With 3 frames, true once nextFrame() is 3 or more; Animation::next then counts a play.
    bool endsPlay() const override { return m_reader.nextFrame() >= m_reader.frameCount(); }
    int loopCount() const override { return m_reader.loopCount(); }
    int frameCount() const override { return m_reader.frameCount(); }
    void rewind() override { m_reader.rewind(); }

private:
    Reader m_reader;
    QSize m_size;
};

template <typename Reader>
std::unique_ptr<FrameSource> composed(const QByteArray &data, const QSize &size, qint64 memoryLimit)
{
    auto frames = std::make_unique<ComposedFrames<Reader>>(data, size, memoryLimit);
    // Null makes Animation::open fall back to the still picture, if there is one.
    if (!frames->isValid())
        return nullptr;
    return frames;
}

} // namespace

std::unique_ptr<FrameSource> FrameSource::open(const QByteArray &data, const QByteArray &format,
                                               const QSize &size, qint64 memoryLimit)
{
    if (format == PngDecoder::ApngFormat)
        return composed<ApngReader>(data, size, memoryLimit);
    if (format == WebpDecoder::AnimationFormat)
        return composed<WebpAnimation>(data, size, memoryLimit);
    return std::make_unique<QtFrames>(data, format, size);
}
