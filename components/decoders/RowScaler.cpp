/*
 * Averages source rows into a smaller or larger picture by area, using whole-number weights. Each
 * row is first summed across by the taps made in the constructor, then added to the target rows it
 * overlaps, and flush divides a finished target row by the total weight. Rows of the region must
 * arrive in order, since the position down the picture is counted and not taken from y.
 * ScalingPipeline runs the same work on a second thread, passing two buffers back and forth under
 * a mutex.
 */
#include "RowScaler.h"

#include "DecodeProgress.h"
#include "PictureRequest.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

RequestedPart PartRequested(const QSize &fullSize, const PictureRequest &request)
{
    const QRect all(QPoint(0, 0), fullSize);
    if (request.region.isEmpty())
        return {all, PictureTargetSize(fullSize, request.box, request.memoryLimit)};
    // A region wholly outside the picture comes out empty here, which the caller must check before
    // building a scaler.
    const QRect region = request.region.intersected(all);
    // A part is shown at full size, within the memory budget.
    return {region, PictureTargetSize(region.size(), {}, request.memoryLimit)};
}

// The region is clipped to the source's sides and to row 0, but its bottom stays as given, the
// source's height being unknown here. m_sw and m_sh are read from m_region, which must therefore
// stay declared before them.
RowScaler::RowScaler(int sourceWidth, const QRect &region, const QSize &target, bool alpha,
                     Layout layout)
    : m_region(region.intersected(QRect(0, 0, sourceWidth, region.bottom() + 1))),
      m_sw(m_region.width()), m_sh(m_region.height()), m_tw(target.width()), m_th(target.height()),
      m_alpha(alpha && layout == Layout::Bgra), m_layout(layout),
      m_image(target, m_alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32),
      m_row(size_t(qMax(0, m_tw)) * 4), m_sum(size_t(qMax(0, m_tw)) * 4)
{
    // A null image is how failure is told, through isNull(). Past this point m_tw is above zero,
    // so the divisions below are sound.
    if (m_image.isNull() || m_sw <= 0 || m_sh <= 0) {
        m_image = QImage();
        return;
    }
    m_image.fill(m_alpha ? Qt::transparent : Qt::white);
    // Source pixel i spans [i*tw, (i+1)*tw), target pixel x spans [x*sw, (x+1)*sw).
    for (int x = 0; x < m_tw; ++x) {
        // For 5 source pixels shown as 2, target 0 spans [0, 5) and takes pixels 0, 1 and 2 with
        // weights 2, 2 and 1; target 1 takes 2, 3 and 4 with 1, 2 and 2. The weights of each
        // target pixel add up to m_sw.
        const qint64 begin = qint64(x) * m_sw, end = begin + m_sw;
        for (qint64 i = begin / m_tw; i * m_tw < end; ++i) {
            const qint64 overlap = qMin(end, (i + 1) * m_tw) - qMax(begin, i * m_tw);
            if (overlap > 0)
                m_taps.push_back({int(i) + m_region.left(), x, quint32(overlap)});
        }
    }
}

// Opaque pixels of Bytes bytes, blue and red where the layout has them: no
// division per pixel; alpha is not summed, and flush writes 255.
template <int Bytes, int Blue, int Red> void RowScaler::sumOpaque(const uchar *row)
{
    for (const Tap &tap : m_taps) {
        const uchar *p = row + qsizetype(tap.source) * Bytes;
        quint32 *q = m_row.data() + tap.target * 4;
        q[0] += p[Blue] * tap.weight;
        q[1] += p[1] * tap.weight;
        q[2] += p[Red] * tap.weight;
    }
}

void RowScaler::sumRow(const uchar *row)
{
    // A channel's sum reaches at most 255 * m_sw, which fits 32 bits up to a width of some 16.8
    // million pixels.
    std::fill(m_row.begin(), m_row.end(), 0);
    if (m_layout == Layout::Rgb) {
        sumOpaque<3, 2, 0>(row);
    } else if (m_alpha) {
        for (const Tap &tap : m_taps) {
            const uchar *p = row + qsizetype(tap.source) * 4;
            quint32 *q = m_row.data() + tap.target * 4;
            // Premultiplied, so a transparent pixel adds no colour.
            const quint32 a = p[3];
            q[0] += (p[0] * a + 127) / 255 * tap.weight;
            q[1] += (p[1] * a + 127) / 255 * tap.weight;
            q[2] += (p[2] * a + 127) / 255 * tap.weight;
            q[3] += a * tap.weight;
        }
    } else {
        sumOpaque<4, 0, 2>(row);
    }
}

void RowScaler::addRow(int y, const uchar *row)
{
    // Rows outside the region are skipped without moving m_y, so a caller may pass them too.
    if (!wants(y) || isDone() || m_image.isNull())
        return;
    sumRow(row);
    const qint64 begin = qint64(m_y) * m_th, end = begin + m_th;
    // With 5 rows shown as 2, row 2 spans [4, 6): it adds weight 1 to target row 0, which ends at
    // 5 and is flushed, then weight 1 to target row 1. When enlarging, one source row can complete
    // several target rows in this loop.
    while (m_out < m_th) {
        const qint64 outBegin = qint64(m_out) * m_sh, outEnd = outBegin + m_sh;
        const qint64 overlap = qMin(end, outEnd) - qMax(begin, outBegin);
        if (overlap > 0)
            for (size_t i = 0; i < m_row.size(); ++i)
                m_sum[i] += quint64(m_row[i]) * quint64(overlap);
        // The target row reaches past this source row, so its sums wait for the next one.
        if (outEnd > end)
            break;
        flush();
    }
    ++m_y;
}

void RowScaler::flush()
{
    // Weights across add up to m_sw and weights down to m_sh, so every target pixel has this same
    // divisor.
    const quint64 total = quint64(m_sw) * quint64(m_sh);
    auto *line = reinterpret_cast<QRgb *>(m_image.scanLine(m_out));
    // Rounded to nearest as (sum + total / 2) / total, without a 64-bit
    // division per channel: a guess by the reciprocal, corrected by one.
    const double inverse = 1.0 / double(total);
    const auto mean = [total, inverse](quint64 sum) {
        const quint64 n = sum + total / 2;
        quint64 q = quint64(double(n) * inverse);
        if (q * total > n)
            --q;
        else if ((q + 1) * total <= n)
            ++q;
        return int(q);
    };
    for (int x = 0; x < m_tw; ++x) {
        const quint64 *s = m_sum.data() + x * 4;
        line[x] = qRgba(mean(s[2]), mean(s[1]), mean(s[0]), m_alpha ? mean(s[3]) : 255);
    }
    // The sums must be zero before the next target row, as addRow only adds to them.
    std::fill(m_sum.begin(), m_sum.end(), 0);
    ++m_out;
}

namespace {
constexpr int BatchRows = 16;
} // namespace

struct ScalingPipeline::Impl
{
    RowScaler &scaler;
    BandHandOver &handOver;
    size_t rowBytes;
    std::vector<uchar> buffers[2];
    int firstRow[2] = {0, 0};
    int rows[2] = {0, 0};
    // The busy flag decides who owns a buffer with its firstRow and rows: the thread while it is
    // set, the decoder otherwise.
    bool busy[2] = {false, false}; // handed to the thread, not yet scaled
    int filling = 0;
    std::deque<int> queued;
    bool ending = false;
    // Atomic because rowDone reads it without taking the mutex.
    std::atomic<bool> stopped = false;
    std::mutex mutex;
    std::condition_variable changed;
    std::thread thread;

    Impl(RowScaler &s, BandHandOver &h, int width)
        : scaler(s), handOver(h), rowBytes(size_t(width) * size_t(s.bytesPerPixel()))
    {
        for (auto &buffer : buffers)
            buffer.resize(rowBytes * BatchRows);
    }

    void run()
    {
        for (;;) {
            int batch;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [this] { return !queued.empty() || ending; });
                // The queue is looked at before ending, so batches handed over before finish are
                // still worked off.
                if (queued.empty())
                    return;
                batch = queued.front();
                queued.pop_front();
            }
            // After a stop the batch is skipped but still marked free below; otherwise submit
            // would wait for it forever.
            if (!stopped) {
                for (int i = 0; i < rows[batch]; ++i)
                    scaler.addRow(firstRow[batch] + i, buffers[batch].data() + rowBytes * i);
                if (!handOver.update(scaler.image(), scaler.rowsDone()))
                    stopped = true;
            }
            {
                std::lock_guard lock(mutex);
                busy[batch] = false;
            }
            changed.notify_all();
        }
    }

    void submit()
    {
        // An empty batch is not queued, which lets finish call this whatever the fill.
        if (rows[filling] == 0)
            return;
        {
            std::lock_guard lock(mutex);
            busy[filling] = true;
            queued.push_back(filling);
        }
        changed.notify_all();
        filling ^= 1;
        // The decoder goes on with the other buffer once the thread has let go of it. Its row
        // count is reset only after the wait, because the thread reads that count while scaling.
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return !busy[filling]; });
        rows[filling] = 0;
    }
};

bool ScalingPipeline::pays(int sourceWidth, int sourceRows)
{
    // hardware_concurrency may return 0 when the number is unknown, which means no thread. The
    // size needed is 1024 rows of 1024 pixels, or as many pixels in another shape.
    return std::thread::hardware_concurrency() > 1 && qint64(sourceWidth) * sourceRows >= 1 << 20;
}

ScalingPipeline::ScalingPipeline(RowScaler &scaler, BandHandOver &handOver, int sourceWidth)
    : d(std::make_unique<Impl>(scaler, handOver, sourceWidth))
{
    // Started last, when all the members that run uses exist.
    d->thread = std::thread([this] { d->run(); });
}

ScalingPipeline::~ScalingPipeline()
{
    // Destroying a std::thread that is still joinable ends the program, so a decoder that leaves
    // early is joined here.
    finish();
}

uchar *ScalingPipeline::nextRow()
{
    // No wait is needed here: submit returns only when the buffer it switched to is free.
    return d->buffers[d->filling].data() + d->rowBytes * size_t(d->rows[d->filling]);
}

bool ScalingPipeline::rowDone(int y)
{
    // Only the first row's number is kept and run counts on from it, so the rows of a batch must
    // follow one another.
    if (d->rows[d->filling] == 0)
        d->firstRow[d->filling] = y;
    if (++d->rows[d->filling] == BatchRows)
        d->submit();
    return !d->stopped;
}

void ScalingPipeline::finish()
{
    // Already joined: a second call, such as the destructor's, does nothing.
    if (!d->thread.joinable())
        return;
    // The last batch is usually not full and would otherwise stay unscaled.
    d->submit();
    {
        std::lock_guard lock(d->mutex);
        d->ending = true;
    }
    d->changed.notify_all();
    d->thread.join();
}
