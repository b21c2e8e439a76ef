/*
 * Drives libjxl's event loop over the whole file at once until the first frame is complete. Basic
 * info gives the size that is checked against the budget, the colour encoding gives a profile, the
 * buffer request makes the image the decoder writes into, and the full image ends the loop through
 * FinishWholePicture. Each step leaves its result in the locals declared before the loop, for the
 * later ones to use.
 */
#include "JpegXlDecoder.h"

#include "LibraryPicture.h"

#include <QImage>
#include <jxl/decode.h>
#include <memory>

std::optional<DecodedPicture> JpegXlDecoder::decode(const QByteArray &data,
                                                    const PictureRequest &request)
{
    // Owns the decoder, so each of the returns below destroys it.
    const std::unique_ptr<JxlDecoder, decltype(&JxlDecoderDestroy)> decoder(
        JxlDecoderCreate(nullptr), JxlDecoderDestroy);
    if (!decoder)
        return DecodedPicture::failed(PictureFailure::TooLarge);
    JxlDecoder *const d = decoder.get();
    if (JxlDecoderSubscribeEvents(d, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING |
                                         JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(d, reinterpret_cast<const uint8_t *>(data.constData()),
                           size_t(data.size())) != JXL_DEC_SUCCESS)
        return DecodedPicture::failed(PictureFailure::Corrupt);
    // No input follows: the decoder need not wait for more to judge the end of the data.
    JxlDecoderCloseInput(d);

    // Four 8-bit channels with no row padding, the layout of Format_RGBA8888 below; change the two
    // together.
    const JxlPixelFormat format{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    JxlBasicInfo info{};
    QSize size;
    QImage image;
    QByteArray icc;
    for (;;) {
        switch (JxlDecoderProcessInput(d)) {
        case JXL_DEC_BASIC_INFO: {
            if (JxlDecoderGetBasicInfo(d, &info) != JXL_DEC_SUCCESS)
                return DecodedPicture::failed(PictureFailure::Corrupt);
            // The pixels come turned by the orientation, 5 to 8 on their side.
            size = QSize(int(qMin<quint32>(info.xsize, INT_MAX)),
                         int(qMin<quint32>(info.ysize, INT_MAX)));
            if (info.orientation >= JXL_ORIENT_TRANSPOSE)
                size.transpose();
            // A few bytes can claim a picture of any size: refused before a
            // pixel is made.
            if (!FitsPictureBudget(size, request))
                return DecodedPicture::failed(PictureFailure::TooLarge, size);
            break;
        }
        case JXL_DEC_COLOR_ENCODING: {
            // A profile that cannot be had, or that takes 16 MiB (16 << 20 bytes) or more, is no
            // failure: icc stays empty and the decode goes on.
            size_t length = 0;
            if (JxlDecoderGetICCProfileSize(d, &format, JXL_COLOR_PROFILE_TARGET_DATA, &length) ==
                    JXL_DEC_SUCCESS &&
                length > 0 && length < (16 << 20)) {
                icc.resize(qsizetype(length));
                if (JxlDecoderGetColorAsICCProfile(d, &format, JXL_COLOR_PROFILE_TARGET_DATA,
                                                   reinterpret_cast<uint8_t *>(icc.data()),
                                                   length) != JXL_DEC_SUCCESS)
                    icc.clear();
            }
            break;
        }
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
            image = QImage(size, QImage::Format_RGBA8888);
            if (image.isNull())
                return DecodedPicture::failed(PictureFailure::TooLarge, size);
            // The decoder writes straight into the image, so its count must match: 100 x 50 pixels
            // are 100 * 4 * 50 = 20000 bytes on both sides.
            size_t needed = 0;
            if (JxlDecoderImageOutBufferSize(d, &format, &needed) != JXL_DEC_SUCCESS ||
                needed != size_t(image.sizeInBytes()) ||
                JxlDecoderSetImageOutBuffer(d, &format, image.bits(), needed) != JXL_DEC_SUCCESS)
                return DecodedPicture::failed(PictureFailure::Corrupt);
            break;
        }
        // Success with no image made means the data gave no frame to show.
        case JXL_DEC_FULL_IMAGE:
        case JXL_DEC_SUCCESS:
            // The first frame of an animation is the picture.
            if (image.isNull())
                return DecodedPicture::failed(PictureFailure::Corrupt);
            return FinishWholePicture(std::move(image), info.alpha_bits > 0,
                                      QImageIOHandler::TransformationNone, icc, {}, request);
        case JXL_DEC_NEED_MORE_INPUT: // cut short
        case JXL_DEC_ERROR:
        default:
            return DecodedPicture::failed(PictureFailure::Corrupt);
        }
    }
}
