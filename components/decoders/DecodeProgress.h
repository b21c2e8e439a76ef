#pragma once
// The rows of a picture decoded so far, handed on while the decode runs, so
// that a big picture shows top down instead of all at once at the end.
// Streaming decoders report through a BandHandOver; whoever waits installs a
// DecodeProgress for the decodes of its thread.

#include <QElapsedTimer>
#include <QImage>
#include <functional>

class DecodeProgress
{
public:
    virtual ~DecodeProgress() = default;
    // Rows [0, rows) of image, the picture of fullSize as it will be answered,
    // are final, colours converted; they stay as they are and image stays where
    // it is until the decode returns. Copy the rows out: a reference kept to
    // image would make the decoder copy all of it at its next row. False stops
    // the decode: it then answers a failure with no reason.
    virtual bool rowsReady(const QImage &image, int rows, const QSize &fullSize) = 0;
    // A progressive picture's pass: image is the whole picture as coarse as
    // the file gave so far, every row replacing those handed over before.
    // Copy it out as rows. False stops the decode.
    virtual bool passReady(const QImage &image, const QSize &fullSize)
    {
        Q_UNUSED(image);
        Q_UNUSED(fullSize);
        return true;
    }
    // How often rows are handed over at most; 0: after every band.
    virtual int intervalMs() const { return 100; }
};

// The receiver of the decodes that run on this thread while it lives.
class DecodeProgressScope
{
public:
    explicit DecodeProgressScope(DecodeProgress *progress);
    ~DecodeProgressScope();
    DecodeProgressScope(const DecodeProgressScope &) = delete;
    DecodeProgressScope &operator=(const DecodeProgressScope &) = delete;

    static DecodeProgress *current();

private:
    DecodeProgress *m_previous;
};

// A decoder's side: the picture it builds top down, its colours converted
// band by band as the rows are handed over, the rest at the end.
class BandHandOver
{
public:
    using Convert = std::function<void(QImage &)>;
    // No receiver on this thread: nothing is handed over, and finish()
    // converts the whole picture in one go, as a decode without one would.
    explicit BandHandOver(Convert convert);

    // Decoders that cannot show rows as final before the end do not report.
    void disable() { m_progress = nullptr; }
    bool isActive() const { return m_progress; }
    // Whether the receiver's interval has passed since the last hand-over.
    bool isDue() const;
    // A whole pass of a progressive picture: its colours are converted and it
    // is handed over; false when the receiver stopped the decode.
    bool pass(QImage &image);
    // The picture's own size, told to the receiver.
    void setFullSize(const QSize &size) { m_fullSize = size; }
    // Rows [0, rows) of image are decoded; false when the receiver stopped the decode.
    bool update(QImage &image, int rows);
    // Converts the colours of the rows not yet handed over.
    void finish(QImage &image);
    bool stopped() const { return m_stopped; }

private:
    void convertRows(QImage &image, int from, int to);

    Convert m_convert;
    DecodeProgress *m_progress;
    QElapsedTimer m_clock;
    QSize m_fullSize;
    int m_converted = 0;
    bool m_stopped = false;
};
