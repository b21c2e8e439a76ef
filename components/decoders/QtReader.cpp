#include "QtReader.h"

#include "ColourProfile.h"
#include "LittleEndian.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>

namespace {

// The icon entry with the most pixels, the deepest colour breaking a tie.
int largestIcon(const QByteArray &data)
{
    const auto byte = [&](qsizetype at) { return int(LittleEndianAt(data, at, 1)); };
    const int count = int(LittleEndianAt(data, 4, 2));
    int best = 0;
    qint64 bestScore = -1;
    for (int i = 0; i < count && 6 + 16 * (i + 1) <= data.size(); ++i) {
        const qsizetype entry = 6 + 16 * i;
        const int width = byte(entry) ? byte(entry) : 256;
        const int height = byte(entry + 1) ? byte(entry + 1) : 256;
        const int bits = int(LittleEndianAt(data, entry + 6, 2));
        const qint64 score = qint64(width) * height * 64 + bits;
        if (score > bestScore) {
            bestScore = score;
            best = i;
        }
    }
    return best;
}

// Qt's reader shows the rows of a GIF cut short and reports success; the
// blocks tell whether the file reaches its trailer.
bool gifIsComplete(const QByteArray &data)
{
    const auto byte = [&](qsizetype at) { return at < data.size() ? int(uchar(data[at])) : -1; };
    const auto skipSubBlocks = [&](qsizetype at) {
        while (byte(at) > 0)
            at += 1 + byte(at);
        return byte(at) == 0 ? at + 1 : -1;
    };
    qsizetype at = 13;
    if (byte(10) & 0x80)
        at += 3 * (qsizetype(2) << (byte(10) & 7));
    while (at >= 0 && at < data.size()) {
        switch (byte(at)) {
        case 0x3B:
            return true;
        case 0x21:
            at = skipSubBlocks(at + 2);
            break;
        case 0x2C: {
            const int flags = byte(at + 9);
            at += 10;
            if (flags & 0x80)
                at += 3 * (qsizetype(2) << (flags & 7));
            at = skipSubBlocks(at + 1); // past the LZW code size
            break;
        }
        default:
            return true; // not ours to judge: Qt's reader decides
        }
    }
    return false;
}

} // namespace

DecodedPicture QtReader::decode(const QByteArray &data, const QByteArray &readerName,
                                const PictureRequest &request)
{
    QByteArray bytes = data;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QByteArray name = readerName;
    if (name.isEmpty()) {
        name = QImageReader::imageFormat(&buffer);
        buffer.seek(0);
    }

    QImageReader reader(&buffer, name);
    // Qt's own cap (in megabytes) would refuse what our budget allows.
    reader.setAllocationLimit(int(qBound(qint64(1), request.memoryLimit >> 20, qint64(INT_MAX))));
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(true);

    DecodedPicture result;
    result.kind = DecodedPicture::Picture;
    if (readerName == "ico") {
        reader.jumpToImage(largestIcon(data));
    } else if (reader.supportsAnimation() && reader.imageCount() > 1 && readerName != "tiff") {
        result.animation = data;
        result.format = name;
    } else if (readerName == "tiff") {
        result.pageCount = qMax(1, reader.imageCount());
        result.page = qBound(0, request.page, result.pageCount - 1);
        if (result.page > 0 && !reader.jumpToImage(result.page))
            return DecodedPicture::failed(PictureFailure::Corrupt);
    }

    // A top-down BMP reports a negative height.
    const QSize stored(qAbs(reader.size().width()), qAbs(reader.size().height()));
    if (!stored.isValid() || stored.isEmpty())
        return DecodedPicture::failed(PictureFailure::Corrupt);
    const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
    result.fullSize = turned ? stored.transposed() : stored;

    const qint64 fullBytes = qint64(stored.width()) * stored.height() * 4;
    // The other readers that take a scaled size decode the whole picture first.
    const bool scalesWhileDecoding = readerName == "svg";
    const QSize box = result.animation.isEmpty() ? request.box : QSize();
    const QSize target = PictureTargetSize(result.fullSize, box, request.memoryLimit);
    if (!scalesWhileDecoding && fullBytes > request.memoryLimit)
        return DecodedPicture::failed(PictureFailure::TooLarge, result.fullSize);
    if (target != result.fullSize)
        reader.setScaledSize(turned ? target.transposed() : target);

    QImage image = reader.read();
    if (image.isNull()) {
        if (fullBytes > request.memoryLimit)
            return DecodedPicture::failed(PictureFailure::TooLarge, result.fullSize);
        return DecodedPicture::failed(PictureFailure::Corrupt);
    }
    // Embedded profiles, as read, converted on the picture as shown. A PNG
    // without one is read by the same rule as a streamed one.
    if (readerName == "png")
        if (const QColorSpace declared = PngDeclaredColourSpace(data); declared.isValid())
            image.setColorSpace(declared);
    if (image.colorSpace().isValid() && image.colorSpace() != QColorSpace(QColorSpace::SRgb))
        image.convertToColorSpace(QColorSpace::SRgb);
    // The formats painting is fastest from.
    if (image.hasAlphaChannel())
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
    else
        image.convertTo(QImage::Format_RGB32);
    result.image = std::move(image);
    result.incomplete = readerName == "gif" && !gifIsComplete(data);
    return result;
}
