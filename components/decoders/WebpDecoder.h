#pragma once
// Decodes WebP with libwebp, lossy or lossless: a still picture top down,
// the rows arriving as the file is read, its ICC profile and EXIF
// orientation applied; an animation's first frame, its frames played by the
// worker through WebpAnimation.

#include "PictureRequest.h"

#include <QImage>
#include <memory>
#include <optional>

class WebpDecoder
{
public:
    // The decoder's name for an animation's bytes (DecodedPicture::format).
    static constexpr char AnimationFormat[] = "webp-animation";

    // Always an answer.
    static std::optional<DecodedPicture> decode(const QByteArray &data,
                                                const PictureRequest &request);
};

// An animated WebP's frames, each composed on the canvas at full size by
// libwebpdemux (disposal and blending as the file says).
class WebpAnimation
{
public:
    // The canvases libwebp holds must fit memoryLimit bytes.
    WebpAnimation(const QByteArray &data, qint64 memoryLimit);
    ~WebpAnimation();
    WebpAnimation(const WebpAnimation &) = delete;
    WebpAnimation &operator=(const WebpAnimation &) = delete;

    bool isValid() const { return m_decoder != nullptr; }
    QSize size() const { return m_size; }
    int frameCount() const { return m_frameCount; }
    // Plays of the whole animation; 0: for ever.
    int loopCount() const { return m_loopCount; }
    // The next frame (QImage::Format_ARGB32); null after the last, or where
    // one cannot be decoded.
    QImage read();
    // Milliseconds the frame last read stays.
    int delay() const { return m_delay; }
    // Index of the frame read next.
    int nextFrame() const { return m_next; }
    void rewind();

private:
    struct Decoder;
    QByteArray m_data; // shared, so that the bytes libwebp reads stay
    std::unique_ptr<Decoder> m_decoder;
    QSize m_size;
    int m_frameCount = 0;
    int m_loopCount = 0;
    int m_delay = 0;
    int m_next = 0;
    int m_timestamp = 0;
};
