#pragma once
// The frames of an animated PNG (APNG), composed on its canvas as the format's
// dispose and blend operations say. libpng here reads no APNG chunks: each
// frame is rebuilt as a PNG of its own (its size, the chunks before IDAT, its
// fdAT data as IDAT) and decoded by PngDecoder.

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRect>

class ApngReader
{
public:
    // Whether data is a PNG whose chunks describe an animation to play: an
    // acTL before IDAT, and more than one frame or a default image that is
    // not one of them. A quick look at the chunks before IDAT.
    static bool isAnimated(const QByteArray &data);

    // Reads the chunks. Frames past a damaged or missing chunk are left out;
    // whatever the composing would hold must fit memoryLimit bytes.
    ApngReader(const QByteArray &data, qint64 memoryLimit);

    // Whether there is a frame to show within the budget.
    bool isValid() const { return !m_frames.isEmpty() && !m_tooLarge; }
    bool isTooLarge() const { return m_tooLarge; }
    QSize size() const { return m_canvasSize; }
    // The frames known to be readable, fewer than the file names once one of
    // them fails to decode.
    int frameCount() const { return int(m_frames.size()); }
    // Plays of the whole animation; 0: for ever.
    int loopCount() const { return m_plays; }

    // The next frame, composed at full size; null after the last, or where a
    // frame cannot be decoded (the animation then ends before it).
    QImage read();
    // Milliseconds the frame last read stays.
    int delay() const { return m_delay; }
    // Index of the frame read next.
    int nextFrame() const { return m_next; }
    // Back to an empty canvas before the first frame.
    void rewind();

private:
    struct Frame
    {
        QRect rect;
        int delay = 0;
        quint8 dispose = 0;
        quint8 blend = 0;
        QList<QPair<qsizetype, qsizetype>> data; // offset and length of each piece
    };

    void parse();
    QByteArray frameStream(const Frame &frame) const;

    QByteArray m_data;
    qint64 m_memoryLimit;
    QSize m_canvasSize;
    QByteArray m_header;    // IHDR's data past the size: depth, colour type, methods
    QByteArray m_ancillary; // the chunks between IHDR and IDAT each frame needs, whole
    QList<Frame> m_frames;
    int m_plays = 0;
    bool m_tooLarge = false;

    QImage m_canvas;
    int m_next = 0;
    int m_delay = 0;
    QRect m_disposeRect;
    quint8 m_dispose = 0;
    QImage m_saved; // what m_disposeRect held before the last frame, to put back
};
