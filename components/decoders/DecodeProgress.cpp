/*
 * Lets a decoder hand finished rows to a receiver it is not passed directly. A DecodeProgressScope
 * puts the receiver in a thread-local pointer, and a BandHandOver picks it up when constructed, so
 * the scope must be opened first and the receiver must outlive the decode. m_converted marks the
 * rows whose colours are done, which keeps update() and finish() from converting a row twice.
 */
#include "DecodeProgress.h"

#include <cstring>

namespace {
thread_local DecodeProgress *t_progress = nullptr;
} // namespace

DecodeProgressScope::DecodeProgressScope(DecodeProgress *progress) : m_previous(t_progress)
{
    t_progress = progress;
}

DecodeProgressScope::~DecodeProgressScope()
{
    // Restoring the earlier pointer lets scopes nest, as when an inner decode is silenced with a
    // null receiver.
    t_progress = m_previous;
}

DecodeProgress *DecodeProgressScope::current()
{
    return t_progress;
}

BandHandOver::BandHandOver(Convert convert)
    : m_convert(std::move(convert)), m_progress(DecodeProgressScope::current())
{
    if (m_progress)
        m_clock.start();
}

bool BandHandOver::update(QImage &image, int rows)
{
    if (m_stopped)
        return false;
    if (!m_progress || rows <= m_converted || image.isNull())
        return true;
    // Rows held back here are not lost: with 40 rows refused and 90 offered once the interval has
    // passed, rows 0 to 89 go out together.
    if (m_progress->intervalMs() > 0 && m_clock.elapsed() < m_progress->intervalMs())
        return true;
    convertRows(image, m_converted, rows);
    m_converted = rows;
    m_clock.restart();
    m_stopped = !m_progress->rowsReady(image, rows, m_fullSize);
    return !m_stopped;
}

bool BandHandOver::isDue() const
{
    return m_progress &&
           (m_progress->intervalMs() <= 0 || m_clock.elapsed() >= m_progress->intervalMs());
}

// Converts the whole image and leaves m_converted alone, so rows handed over this way do not count
// as converted for finish().
bool BandHandOver::pass(QImage &image)
{
    if (!m_progress || m_stopped || image.isNull())
        return !m_stopped;
    if (m_convert)
        m_convert(image);
    m_clock.restart();
    m_stopped = !m_progress->passReady(image, m_fullSize);
    return !m_stopped;
}

void BandHandOver::finish(QImage &image)
{
    if (image.isNull())
        return;
    if (m_converted == 0) {
        if (m_convert)
            m_convert(image);
        return;
    }
    convertRows(image, m_converted, image.height());
    m_converted = image.height();
}

void BandHandOver::convertRows(QImage &image, int from, int to)
{
    if (!m_convert || from >= to)
        return;
    // Colour conversion is per pixel: a band converted alone is what the whole
    // would have been there. Converted in a copy, as QImage's conversions may
    // move the pixels, which must stay where they were handed over.
    QImage band = image.copy(0, from, image.width(), to - from);
    m_convert(band);
    if (band.format() != image.format())
        band.convertTo(image.format());
    uchar *bits = image.bits();
    // Copies 4 bytes a pixel, so image must be in a 32-bit format. Band rows count from 0: with
    // from = 64, row 64 comes from band row 0.
    for (int y = from; y < to; ++y)
        std::memcpy(bits + qsizetype(y) * image.bytesPerLine(), band.constScanLine(y - from),
                    size_t(image.width()) * 4);
}
