#include "FrameSource.h"

#include "ApngReader.h"
#include "PngDecoder.h"
#include "WebpDecoder.h"

#include <QBuffer>
#include <QImageReader>

namespace {

// GIF and WebP: played for ever, as they always were here.
class QtFrames : public FrameSource
{
public:
    QtFrames(const QByteArray &data, const QByteArray &format, const QSize &size)
        : m_data(data), m_format(format), m_size(size)
    {
        rewind();
    }

    QImage read() override { return m_reader->read(); }
    int delay() const override { return qMax(0, m_reader->nextImageDelay()); }
    int frameCount() const override { return m_reader->imageCount(); }

    void rewind() override
    {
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

// Animated PNG, composed at full size and scaled to the size shown.
class ApngFrames : public FrameSource
{
public:
    ApngFrames(const QByteArray &data, const QSize &size, qint64 memoryLimit)
        : m_reader(data, memoryLimit), m_size(size)
    {}

    bool isValid() const { return m_reader.isValid(); }

    QImage read() override
    {
        const QImage frame = m_reader.read();
        if (frame.isNull() || frame.size() == m_size)
            return frame;
        return frame.scaled(m_size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    int delay() const override { return m_reader.delay(); }
    bool endsPlay() const override { return m_reader.nextFrame() >= m_reader.frameCount(); }
    int loopCount() const override { return m_reader.loopCount(); }
    int frameCount() const override { return m_reader.frameCount(); }
    void rewind() override { m_reader.rewind(); }

private:
    ApngReader m_reader;
    QSize m_size;
};

// Animated WebP, composed by libwebpdemux at full size and scaled to the size shown.
class WebpFrames : public FrameSource
{
public:
    WebpFrames(const QByteArray &data, const QSize &size, qint64 memoryLimit)
        : m_animation(data, memoryLimit), m_size(size)
    {}

    bool isValid() const { return m_animation.isValid(); }

    QImage read() override
    {
        const QImage frame = m_animation.read();
        if (frame.isNull() || frame.size() == m_size)
            return frame;
        return frame.scaled(m_size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    int delay() const override { return m_animation.delay(); }
    bool endsPlay() const override { return m_animation.nextFrame() >= m_animation.frameCount(); }
    int loopCount() const override { return m_animation.loopCount(); }
    int frameCount() const override { return m_animation.frameCount(); }
    void rewind() override { m_animation.rewind(); }

private:
    WebpAnimation m_animation;
    QSize m_size;
};

} // namespace

std::unique_ptr<FrameSource> FrameSource::open(const QByteArray &data, const QByteArray &format,
                                               const QSize &size, qint64 memoryLimit)
{
    if (format == PngDecoder::ApngFormat) {
        auto frames = std::make_unique<ApngFrames>(data, size, memoryLimit);
        if (!frames->isValid())
            return nullptr;
        return frames;
    }
    if (format == WebpDecoder::AnimationFormat) {
        auto frames = std::make_unique<WebpFrames>(data, size, memoryLimit);
        if (!frames->isValid())
            return nullptr;
        return frames;
    }
    return std::make_unique<QtFrames>(data, format, size);
}
