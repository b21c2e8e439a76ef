/*
 * Hands a picture to the viewer through shared memory, with a Reply on the socket to announce each
 * step. While a decode runs, send copies the new rows to a fixed offset and remembers how far it
 * got and in which size and format. SendPicture then writes the final answer, skipping the rows
 * that rowsInPlace reports as already there. After a failure no more bands go out and the answer
 * is written whole.
 */
#include "BandSender.h"

#include "PictureWire.h"
#include "SharedPixels.h"

#include <cstring>

bool BandSender::passReady(const QImage &image, const QSize &fullSize)
{
    // From row 0 again, so that send copies the full image over the rows of the pass before.
    m_sent = 0;
    m_passes = true;
    return send(image, image.height(), fullSize, true);
}

bool BandSender::rowsReady(const QImage &image, int rows, const QSize &fullSize)
{
    return send(image, rows, fullSize, false);
}

int BandSender::rowsInPlace(const QImage &image) const
{
    if (m_failed || m_passes || image.size() != m_size || image.format() != m_format)
        return 0;
    return m_sent;
}

bool BandSender::send(const QImage &image, int rows, const QSize &fullSize, bool wholePass)
{
    if (m_failed)
        return true;
    if ((m_sent > 0 || m_passes) && !m_size.isEmpty() &&
        (image.size() != m_size || image.format() != m_format)) {
        m_failed = true; // not the picture begun: shown whole at the end
        return true;
    }
    const qint64 line = image.bytesPerLine();
    uchar *map = m_shared.reserve(size_t(PictureWire::BandPixelOffset + image.sizeInBytes()));
    if (!map) {
        m_failed = true;
        return true;
    }
    // With 256 bytes a line, 16 rows sent and 32 ready, this copies 4096 bytes from offset 4096 in
    // the image.
    std::memcpy(map + PictureWire::BandPixelOffset + m_sent * line, image.constScanLine(m_sent),
                size_t((rows - m_sent) * line));
    m_sent = rows;
    m_size = image.size();
    m_format = image.format();
    PictureWire::Reply message;
    message.job = m_job;
    message.pixelOffset = PictureWire::BandPixelOffset;
    message.pixelBytes = quint64(image.sizeInBytes());
    message.rowsReady = rows;
    message.width = image.width();
    message.height = image.height();
    message.format = int(image.format());
    message.bytesPerLine = line;
    message.fullWidth = fullSize.width();
    message.fullHeight = fullSize.height();
    message.wholePass = wholePass ? 1 : 0;
    m_failed = !PictureWire::sendMessage(
        m_socket, QByteArray(reinterpret_cast<const char *>(&message), sizeof(message)));
    return true;
}

bool SendPicture(int socket, SharedPixels &shared, quint64 job, const DecodedPicture &picture,
                 int rowsInPlace)
{
    const QByteArray header = PictureWire::encodePicture(picture);
    PictureWire::Reply message;
    message.job = job;
    message.headerBytes = quint64(header.size());
    // Rounded up to a multiple of 64: a header of 100 bytes puts the pixels at 128.
    message.pixelOffset = (message.headerBytes + 63) & ~quint64(63);
    message.pixelBytes = picture.image.isNull() ? 0 : quint64(picture.image.sizeInBytes());
    // A header too long to fit before the band offset would overwrite rows already there, so all
    // pixels are copied again, behind it.
    if (message.pixelOffset > PictureWire::BandPixelOffset)
        rowsInPlace = 0;
    if (rowsInPlace > 0)
        message.pixelOffset = PictureWire::BandPixelOffset;
    uchar *map = shared.reserve(size_t(message.pixelOffset + message.pixelBytes));
    if (!map)
        return false;
    std::memcpy(map, header.constData(), size_t(header.size()));
    const qsizetype skipped = qsizetype(rowsInPlace) * picture.image.bytesPerLine();
    if (message.pixelBytes)
        std::memcpy(map + message.pixelOffset + skipped, picture.image.constBits() + skipped,
                    message.pixelBytes - quint64(skipped));
    return PictureWire::sendMessage(
        socket, QByteArray(reinterpret_cast<const char *>(&message), sizeof(message)));
}
