/*
 * Turns an EMF drawing into a bitmap in two steps: emf2svg rewrites the records as SVG text, and
 * QSvgRenderer paints that text at the target size. Before the converter sees the bytes, decode()
 * has isWellFormed() walk the record chain, which also proves the header long enough for the
 * bounds read from it.
 */
#include "EmfPictureDecoder.h"

#include "CNumericLocale.h"

#include <QPainter>
#include <QSvgRenderer>
#include <cstdlib>
#include <emf2svg.h>

namespace {

quint32 le32(const QByteArray &data, qsizetype at)
{
    const auto *p = reinterpret_cast<const uchar *>(data.constData()) + at;
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

qint32 s32(const QByteArray &data, qsizetype at)
{
    return qint32(le32(data, at));
}

} // namespace

// Follows the chain by each record's own size up to the end record and ignores what comes after
// it. Empty data, or a chain that stops short of an end record, gives false.
bool EmfPictureDecoder::isWellFormed(const QByteArray &data)
{
    constexpr quint32 EndRecord = 14;
    qsizetype at = 0;
    while (at + 8 <= data.size()) {
        const quint32 type = le32(data, at);
        const quint32 size = le32(data, at + 4);
        // The minimum of 8 keeps the walk moving, as a size of 0 would loop for ever; the
        // comparison with the bytes left keeps `at` inside the data.
        if (size < 8 || size % 4 != 0 || size > quint64(data.size() - at))
            return false;
        if (at == 0 && (type != 1 || size < 88))
            return false;
        if (type == EndRecord)
            return true;
        at += size;
    }
    return false;
}

DecodedPicture EmfPictureDecoder::decode(const QByteArray &data, const PictureRequest &request)
{
    if (!isWellFormed(data))
        return DecodedPicture::failed(PictureFailure::Corrupt);
    // The header's bounds, in device pixels, both edges included.
    const qint64 width = qint64(s32(data, 16)) - s32(data, 8) + 1;
    const qint64 height = qint64(s32(data, 20)) - s32(data, 12) + 1;
    // Edges 0 and 99 give a width of 100; a right edge one below the left gives 0 and is refused.
    // The upper limit keeps the casts to int exact.
    if (width <= 0 || height <= 0 || width > 1000000 || height > 1000000)
        return DecodedPicture::failed(PictureFailure::Corrupt);

    DecodedPicture result;
    result.kind = DecodedPicture::Picture;
    result.fullSize = QSize(int(width), int(height));
    const QSize target = PictureTargetSize(result.fullSize, request.box, request.memoryLimit);

    const CNumericLocale numbers;
    QByteArray bytes = data; // the converter takes a writable buffer
    generatorOptions options{};
    options.nameSpace = const_cast<char *>("svg");
    options.svgDelimiter = true;
    options.emfplus = true;
    char *out = nullptr;
    size_t outLength = 0;
    const int ok = emf2svg(bytes.data(), size_t(bytes.size()), &out, &outLength, &options);
    const QByteArray svg = ok && out ? QByteArray(out, qsizetype(outLength)) : QByteArray();
    // The text is copied by now, so the buffer goes on success and failure alike; free() accepts
    // null.
    std::free(out);
    if (svg.isEmpty())
        return DecodedPicture::failed(PictureFailure::Corrupt);

    QSvgRenderer renderer(svg);
    if (!renderer.isValid())
        return DecodedPicture::failed(PictureFailure::Corrupt);
    // The drawing is moved to the origin; its box is the header's.
    renderer.setViewBox(QRectF(0, 0, width, height));
    QImage image(target, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return DecodedPicture::failed(PictureFailure::TooLarge, QSize(width, height));
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(target)));
    painter.end();
    image.convertTo(QImage::Format_RGB32);
    result.image = std::move(image);
    return result;
}
