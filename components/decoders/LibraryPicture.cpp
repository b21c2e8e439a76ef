/*
 * Shared steps for decoders that get a whole picture from a library: a budget check on the claimed
 * size, an orientation number or Exif block made into Qt's transformation flags, and the finish.
 * The finish brings the pixels to ARGB32, turns them, lets DecodeWhole answer the request, and
 * converts the result to sRGB last.
 */
#include "LibraryPicture.h"

#include "ColourProfile.h"
#include "RowSource.h"

#include <QTransform>

// A size that needs exactly the limit fits: 1000 x 500 pixels at 4 bytes each pass with a limit of
// 2000000. Empty sizes are refused.
bool FitsPictureBudget(const QSize &size, const PictureRequest &request)
{
    return size.width() > 0 && size.height() > 0 &&
           qint64(size.width()) * size.height() * 4 <= request.memoryLimit;
}

QImageIOHandler::Transformations OrientationTransformation(int orientation)
{
    switch (orientation) {
    case 2:
        return QImageIOHandler::TransformationMirror;
    case 3:
        return QImageIOHandler::TransformationRotate180;
    case 4:
        return QImageIOHandler::TransformationFlip;
    case 5:
        return QImageIOHandler::TransformationFlipAndRotate90;
    case 6:
        return QImageIOHandler::TransformationRotate90;
    case 7:
        return QImageIOHandler::TransformationMirrorAndRotate90;
    case 8:
        return QImageIOHandler::TransformationRotate270;
    default:
        return QImageIOHandler::TransformationNone;
    }
}

QImageIOHandler::Transformations ExifTransformation(const QByteArray &exif)
{
    const qsizetype base = exif.startsWith(QByteArray("Exif\0\0", 6)) ? 6 : 0;
    const QByteArray order = exif.mid(base, 2);
    if (order != "II" && order != "MM")
        return QImageIOHandler::TransformationNone;
    const bool little = order == "II";
    // Reads in the block's byte order, at an offset counted from the order mark; 0 when it runs
    // past the end. Under MM the bytes 01 12 give 0x12 | 0x01 << 8 = 0x0112.
    const auto word = [&](qsizetype at, int bytes) -> quint32 {
        at += base;
        if (at < base || at + bytes > exif.size())
            return 0;
        quint32 value = 0;
        for (int i = 0; i < bytes; ++i)
            value |= quint32(uchar(exif[at + (little ? i : bytes - 1 - i)])) << (8 * i);
        return value;
    };
    const qsizetype directory = word(4, 4);
    const int entries = int(word(directory, 2));
    for (int i = 0; i < entries && i < 1000; ++i) {
        const qsizetype entry = directory + 2 + 12 * qsizetype(i);
        if (base + entry + 12 > exif.size())
            break;
        // The first match decides. With the directory at 8, entry 0 starts at 10 and its value at
        // 18.
        if (word(entry, 2) == 0x0112)
            return OrientationTransformation(int(word(entry + 8, 2)));
    }
    return QImageIOHandler::TransformationNone;
}

QImage Oriented(const QImage &image, QImageIOHandler::Transformations transformation)
{
    if (transformation == QImageIOHandler::TransformationNone)
        return image;
    // Mirror and flip come before the quarter turn, as Qt defines the flags: Rotate270 is all
    // three, a half turn and then 90 degrees clockwise.
    QImage result = image.mirrored(transformation & QImageIOHandler::TransformationMirror,
                                   transformation & QImageIOHandler::TransformationFlip);
    if (transformation & QImageIOHandler::TransformationRotate90)
        result = result.transformed(QTransform().rotate(90));
    return result;
}

DecodedPicture FinishWholePicture(QImage image, bool alpha, QImageIOHandler::Transformations turn,
                                  const QByteArray &icc, const QColorSpace &space,
                                  const PictureRequest &request)
{
    // In place: the two formats are of one depth.
    image.convertTo(QImage::Format_ARGB32);
    DecodedPicture result = DecodeWhole(Oriented(std::move(image), turn), alpha, request);
    if (result.kind != DecodedPicture::Picture)
        return result;
    // The profile wins; space counts only without one.
    if (!icc.isEmpty())
        ConvertToSrgb(result.image, icc);
    else
        ConvertToSrgb(result.image, space);
    return result;
}
