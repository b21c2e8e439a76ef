/*
 * Unpacks QOI pictures row by row in a single forward pass over the bytes. The decoder checks the
 * header fields against the file's size, then gives DecodeRows a callback that draws each row from
 * a QoiStream. The stream keeps its read position, last pixel, colour table and pending run from
 * one row to the next, so rows can only be had in ascending order. Linear pictures are converted
 * to sRGB once the result is built.
 */
#include "QoiDecoder.h"

#include "ColourProfile.h"
#include "RowSource.h"

#include <QColorSpace>
#include <array>
#include <vector>

namespace {

constexpr qsizetype HeaderBytes = 14;
constexpr qsizetype EndBytes = 8; // seven zeros and a one
// A run codes at most 62 pixels a byte: a file claims no more than that.
constexpr qint64 MostPixelsPerByte = 62;

struct Rgba
{
    quint8 r = 0, g = 0, b = 0, a = 0;
};

class QoiStream
{
public:
    // Starts just past the header with an opaque black pixel, which the first chunk may repeat or
    // differ from; the table starts as all zeros, alpha included.
    QoiStream(const QByteArray &data, int width) : m_data(data), m_at(HeaderBytes), m_width(width)
    {
        m_pixel.a = 255;
    }

    // The next row, in QImage::Format_ARGB32's order; false when the chunks
    // run out before it ends.
    bool nextRow(QRgb *row)
    {
        const auto *bytes = reinterpret_cast<const quint8 *>(m_data.constData());
        // The end marker is kept out of the chunks, so no chunk may reach into the last eight
        // bytes.
        const qsizetype end = m_data.size() - EndBytes;
        for (int x = 0; x < m_width; ++x) {
            // A run may cross the end of a row: m_run carries what is left into the next call.
            if (m_run > 0) {
                --m_run;
            } else {
                if (m_at >= end)
                    return false;
                const quint8 op = bytes[m_at++];
                // Tested before the two-bit tags, since both bytes also begin with binary 11. Runs
                // thus end at 0xFD, which is 61 more pixels, 62 in all.
                if (op == 0xFE || op == 0xFF) {
                    const int length = op == 0xFE ? 3 : 4;
                    if (end - m_at < length)
                        return false;
                    m_pixel.r = bytes[m_at];
                    m_pixel.g = bytes[m_at + 1];
                    m_pixel.b = bytes[m_at + 2];
                    if (op == 0xFF)
                        m_pixel.a = bytes[m_at + 3];
                    m_at += length;
                } else {
                    switch (op >> 6) {
                    case 0: // index
                        m_pixel = m_index[op & 0x3F];
                        break;
                    case 1: // a small difference on each channel
                        // Each two-bit field holds -2 to 1, stored with 2 added. The cast wraps
                        // the sum: 1 with a difference of -2 becomes 255.
                        m_pixel.r = quint8(m_pixel.r + ((op >> 4) & 3) - 2);
                        m_pixel.g = quint8(m_pixel.g + ((op >> 2) & 3) - 2);
                        m_pixel.b = quint8(m_pixel.b + (op & 3) - 2);
                        break;
                    case 2: { // green's difference, and red's and blue's from it
                        if (m_at >= end)
                            return false;
                        // For example 0xA5 0x9C: green is 37 - 32 = +5, red 5 - 8 + 9 = +6, blue 5
                        // - 8 + 12 = +9.
                        const quint8 next = bytes[m_at++];
                        const int green = (op & 0x3F) - 32;
                        m_pixel.r = quint8(m_pixel.r + green - 8 + (next >> 4));
                        m_pixel.g = quint8(m_pixel.g + green);
                        m_pixel.b = quint8(m_pixel.b + green - 8 + (next & 0x0F));
                        break;
                    }
                    default: // the pixel again, this time and (op & 0x3F) more
                        m_run = op & 0x3F;
                        break;
                    }
                }
                // Every chunk stores its pixel, a run's first included: opaque black goes to slot
                // 2805 % 64 = 53. The later pixels of a run would change nothing.
                m_index[(m_pixel.r * 3 + m_pixel.g * 5 + m_pixel.b * 7 + m_pixel.a * 11) % 64] =
                    m_pixel;
            }
            row[x] = qRgba(m_pixel.r, m_pixel.g, m_pixel.b, m_pixel.a);
        }
        return true;
    }

private:
    // Held by reference: the bytes must outlive the stream.
    const QByteArray &m_data;
    qsizetype m_at;
    int m_width;
    Rgba m_pixel;
    std::array<Rgba, 64> m_index{};
    int m_run = 0;
};

// Checks no bounds: the caller makes sure that four bytes are there.
quint32 bigEndian(const QByteArray &data, qsizetype at)
{
    return quint32(quint8(data[at])) << 24 | quint32(quint8(data[at + 1])) << 16 |
           quint32(quint8(data[at + 2])) << 8 | quint8(data[at + 3]);
}

} // namespace

std::optional<DecodedPicture> QoiDecoder::decode(const QByteArray &data,
                                                 const PictureRequest &request)
{
    if (data.size() < HeaderBytes + EndBytes)
        return DecodedPicture::failed(PictureFailure::Corrupt);
    const quint32 width = bigEndian(data, 4), height = bigEndian(data, 8);
    const int channels = quint8(data[12]), colourSpace = quint8(data[13]);
    if ((channels != 3 && channels != 4) || colourSpace > 1 || width == 0 || height == 0)
        return DecodedPicture::failed(PictureFailure::Corrupt);
    if (qint64(width) * height > (data.size() - HeaderBytes - EndBytes) * MostPixelsPerByte)
        return DecodedPicture::failed(PictureFailure::Corrupt);
    // QSize holds ints, so larger sides are refused before the casts.
    if (width > quint32(INT_MAX) || height > quint32(INT_MAX))
        return DecodedPicture::failed(PictureFailure::TooLarge);
    const QSize size{int(width), int(height)};

    QoiStream stream(data, size.width());
    // Counts the rows taken from the stream. If the first row asked for is 100, rows 0 to 99 are
    // unpacked into skipped first, as each pixel depends on those before it.
    int next = 0;
    std::vector<QRgb> skipped;
    DecodedPicture result = DecodeRows(size, channels == 4, request, [&](int y, QRgb *row) {
        // Rows above the region asked for are decoded all the same.
        for (; next < y; ++next) {
            skipped.resize(size_t(size.width()));
            if (!stream.nextRow(skipped.data()))
                return false;
        }
        ++next;
        return stream.nextRow(row);
    });
    if (result.kind == DecodedPicture::Picture && colourSpace == 1)
        ConvertToSrgb(result.image, QColorSpace(QColorSpace::SRgbLinear));
    return result;
}
