/*
 * Answers for a camera's raw file with the picture embedded in it. decode opens the bytes with
 * LibRaw, unpacks the thumbnail and passes it, with the turn worked out from the file's flip, to
 * previewPicture. There a JPEG goes to the JPEG decoders, while plain RGB pixels are widened to
 * four bytes and finished here. LibRaw's calls must keep their order: open, unpack, then make the
 * image in memory.
 */
#include "RawPreview.h"

#include "JpegDecoder.h"
#include "LibraryPicture.h"
#include "QtReader.h"
#include "TiffDecoder.h"

#include <QImage>
#include <libraw/libraw.h>
#include <memory>

namespace {

// LibRaw's flip: 3 upside down, 5 and 6 on their side.
QImageIOHandler::Transformations flipTransformation(int flip)
{
    // Qt's angles run clockwise, so a quarter turn counter-clockwise (5) becomes Rotate270.
    switch (flip) {
    case 3:
        return QImageIOHandler::TransformationRotate180;
    case 5:
        return QImageIOHandler::TransformationRotate270;
    case 6:
        return QImageIOHandler::TransformationRotate90;
    default:
        return QImageIOHandler::TransformationNone;
    }
}

DecodedPicture noPreview()
{
    return DecodedPicture::unsupported(QStringLiteral("RAW"),
                                       QStringLiteral("без встроенного снимка"));
}

// The preview the file holds as JPEG, or as plain pixels turned by turn.
// LibRaw gives a JPEG without EXIF of its own the file's orientation in an
// EXIF block, which the JPEG decoder honours as it fits and hands over rows.
DecodedPicture previewPicture(const libraw_processed_image_t &preview,
                              QImageIOHandler::Transformations turn, const PictureRequest &request)
{
    if (preview.type == LIBRAW_IMAGE_JPEG) {
        // The array only points at the preview's bytes without copying them, so preview must
        // outlive the decoding.
        const QByteArray jpeg = QByteArray::fromRawData(
            reinterpret_cast<const char *>(preview.data), qsizetype(preview.data_size));
        // No value means that JpegDecoder leaves this JPEG to Qt's reader; a failure it reports is
        // a value and is returned as it is.
        if (std::optional<DecodedPicture> picture = JpegDecoder::decode(jpeg, request))
            return *std::move(picture);
        return QtReader::decode(jpeg, "jpeg", request);
    }
    const QSize size(preview.width, preview.height);
    // The loop below reads three bytes a pixel with no padding between rows, so the size is
    // checked first: 160 by 120 needs 57600 bytes. The product is taken in 64 bits so that it
    // cannot overflow.
    if (preview.colors != 3 || preview.bits != 8 ||
        qint64(preview.data_size) < qint64(size.width()) * size.height() * 3)
        return noPreview();
    if (!FitsPictureBudget(size, request))
        return DecodedPicture::failed(PictureFailure::TooLarge, size);
    QImage image(size, QImage::Format_RGBA8888);
    if (image.isNull())
        return DecodedPicture::failed(PictureFailure::TooLarge, size);
    for (int y = 0; y < size.height(); ++y) {
        const uchar *from = preview.data + qsizetype(y) * size.width() * 3;
        uchar *to = image.scanLine(y);
        for (int x = 0; x < size.width(); ++x, from += 3, to += 4) {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
            to[3] = 255;
        }
    }
    return FinishWholePicture(std::move(image), false, turn, {}, {}, request);
}

} // namespace

std::optional<DecodedPicture> RawPreview::decode(const QByteArray &data,
                                                 const PictureRequest &request)
{
    const auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    const int opened = raw->open_buffer(const_cast<char *>(data.constData()), size_t(data.size()));
    if (opened == LIBRAW_FILE_UNSUPPORTED &&
        (data.startsWith(QByteArray("II*\0", 4)) || data.startsWith(QByteArray("MM\0*", 4))))
        return TiffDecoder::decode(data, request); // a maker's TIFF of no camera's raw
    if (opened != LIBRAW_SUCCESS)
        return DecodedPicture::failed(PictureFailure::Corrupt);
    // An embedded preview cannot be longer than the file, so a larger length is refused before
    // LibRaw unpacks by it.
    if (raw->imgdata.thumbnail.tlength > unsigned(data.size()))
        return DecodedPicture::failed(PictureFailure::Corrupt);
    const int unpacked = raw->unpack_thumb();
    if (unpacked == LIBRAW_NO_THUMBNAIL || unpacked == LIBRAW_UNSUPPORTED_THUMBNAIL)
        return noPreview();
    if (unpacked != LIBRAW_SUCCESS)
        return DecodedPicture::failed(PictureFailure::Corrupt);
    int error = 0;
    // LibRaw allocated this block, so its own dcraw_clear_mem has to release it, on every way out.
    const std::unique_ptr<libraw_processed_image_t, decltype(&LibRaw::dcraw_clear_mem)> preview(
        raw->dcraw_make_mem_thumb(&error), LibRaw::dcraw_clear_mem);
    if (!preview)
        return error == LIBRAW_NO_THUMBNAIL || error == LIBRAW_UNSUPPORTED_THUMBNAIL
                   ? noPreview()
                   : DecodedPicture::failed(PictureFailure::Corrupt);

    return previewPicture(*preview, flipTransformation(raw->imgdata.sizes.flip), request);
}
