#pragma once
// Takes a picture's rows top to bottom as they are decoded and builds the
// picture shown: a region of it cropped out, averaged down to the target size
// on the way, so the full picture is never held.

#include <QImage>
#include <QRect>
#include <memory>
#include <vector>

struct PictureRequest;

// The part of a picture of fullSize that request asks for (all of it when it
// names none; empty when it lies outside), and the size it is shown at.
struct RequestedPart
{
    QRect region;
    QSize target;
};
RequestedPart PartRequested(const QSize &fullSize, const PictureRequest &request);

class RowScaler
{
public:
    // How a row's pixels lie in memory.
    enum class Layout
    {
        Bgra, // QImage::Format_ARGB32's order, not premultiplied
        Rgb,  // three bytes, opaque: as libpng reads an 8-bit RGB picture,
              // so the decoder need not pass over each row to reorder it
    };

    // source: rows of sourceWidth pixels; region: the part kept, in source
    // pixels; target: the size it is averaged down (or up, by repetition) to.
    RowScaler(int sourceWidth, const QRect &region, const QSize &target, bool alpha,
              Layout layout = Layout::Bgra);

    bool isNull() const { return m_image.isNull(); }
    // Whether row y is needed at all; rows come in order, every one of them.
    bool wants(int y) const { return y >= m_region.top() && y <= m_region.bottom(); }
    bool isDone() const { return m_out >= m_th; }
    // One row in the layout given.
    void addRow(int y, const uchar *row);
    int bytesPerPixel() const { return m_layout == Layout::Rgb ? 3 : 4; }
    // Rows never delivered are left as they are (white, or transparent).
    QImage take() { return std::move(m_image); }
    // The picture being built, rows [0, rowsDone()) of it final.
    QImage &image() { return m_image; }
    // The rows shown so far.
    int rowsDone() const { return m_out; }

private:
    struct Tap
    {
        int source;
        int target;
        quint32 weight;
    };
    void sumRow(const uchar *row);
    template <int Bytes, int Blue, int Red> void sumOpaque(const uchar *row);
    void flush();

    QRect m_region;
    int m_sw, m_sh, m_tw, m_th;
    bool m_alpha;
    Layout m_layout;
    QImage m_image;
    std::vector<Tap> m_taps;
    std::vector<quint32> m_row;
    std::vector<quint64> m_sum;
    int m_y = 0;
    int m_out = 0;
};

class BandHandOver;

// Averages rows down on a thread of its own while the decoder makes the next
// ones, so that on a machine with a core to spare scaling costs no time. The
// rows go in batches through two buffers; the scaler and the hand-over are
// used on that thread only until finish().
class ScalingPipeline
{
public:
    // Whether a picture whose rows are sourceRows of sourceWidth pixels is
    // large enough, and the machine has the cores, for a thread to pay.
    static bool pays(int sourceWidth, int sourceRows);

    ScalingPipeline(RowScaler &scaler, BandHandOver &handOver, int sourceWidth);
    ~ScalingPipeline();
    ScalingPipeline(const ScalingPipeline &) = delete;
    ScalingPipeline &operator=(const ScalingPipeline &) = delete;

    // Where the next row goes (sourceWidth pixels in the scaler's layout); waits while the
    // scaler still works on the buffer it is in.
    uchar *nextRow();
    // The row given by nextRow() is row y; false once the receiver of the
    // rows stopped the decode.
    bool rowDone(int y);
    // Waits until every row given is scaled and handed over.
    void finish();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
