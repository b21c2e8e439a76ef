#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <memory>

// Where an animation's frames come from, each at the size it is shown: Qt's
// reader (GIF), ApngReader or libwebp's WebpAnimation.
class FrameSource
{
public:
    virtual ~FrameSource() = default;

    // data: the file's bytes, which the caller keeps while the source lives;
    // format: the decoder's name for how to read them. Null when they cannot
    // be played within memoryLimit.
    static std::unique_ptr<FrameSource> open(const QByteArray &data, const QByteArray &format,
                                             const QSize &size, qint64 memoryLimit);

    // The next frame; null after the last, or where one cannot be read.
    virtual QImage read() = 0;
    // Milliseconds the frame last read stays.
    virtual int delay() const = 0;
    // Whether the frame last read ends a play of the whole animation.
    virtual bool endsPlay() const { return false; }
    // Plays of the whole animation; 0: for ever.
    virtual int loopCount() const { return 0; }
    virtual int frameCount() const = 0;
    // Back before the first frame.
    virtual void rewind() = 0;
};
