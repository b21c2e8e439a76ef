/*
 * Decodes PCX, TGA and WMF data through Magick++ into a QImage of the target size. WMF is a vector
 * format, so its size comes from the placeable header and it is rendered near the target size by
 * way of the density. The other two are pinged for their dimensions, checked against the memory
 * limit, and only then read in full and oriented. Both paths meet in a common resize and export,
 * and the library's exceptions become failed results.
 */
#include "MagickPictureDecoder.h"

#include "CNumericLocale.h"

#include <Magick++.h>
#include <cmath>
#include <mutex>

namespace {

std::string magickName(PictureFormat format)
{
    switch (format) {
    case PictureFormat::Pcx:
        return "PCX";
    case PictureFormat::Tga:
        return "TGA";
    default:
        return "WMF";
    }
}

// A placeable WMF names its own size: its frame in units of which `inch` make an
// inch. Shown as a 96 dpi screen shows it.
QSize placeableWmfSize(const QByteArray &data)
{
    // The fields used below end at byte 15, within the 22 bytes asked for here. Without this
    // signature the size stays invalid, and decode() answers UnknownKind.
    if (data.size() < 22 || !data.startsWith("\xD7\xCD\xC6\x9A"))
        return {};
    const auto s16 = [&](int at) { return qint16(uchar(data[at]) | uchar(data[at + 1]) << 8); };
    const int inch = quint16(s16(14));
    if (inch == 0)
        return {};
    // A frame from 0 to 2880 at 1440 units an inch is 2 inches, so 192 pixels. The absolute value
    // allows for swapped edges, and the minimum of 1 below keeps a tiny frame from rounding to
    // nothing.
    const double width = std::abs(s16(10) - s16(6)) * 96.0 / inch;
    const double height = std::abs(s16(12) - s16(8)) * 96.0 / inch;
    return QSize(qMax(1, int(std::lround(width))), qMax(1, int(std::lround(height))));
}

// Turns an image stored in another corner order the right way up.
void orient(Magick::Image &image)
{
    switch (image.orientation()) {
    case Magick::TopRightOrientation:
        image.flop();
        break;
    case Magick::BottomRightOrientation:
        image.rotate(180);
        break;
    case Magick::BottomLeftOrientation:
        image.flip();
        break;
    case Magick::LeftTopOrientation:
        image.rotate(90);
        image.flop();
        break;
    case Magick::RightTopOrientation:
        image.rotate(90);
        break;
    case Magick::RightBottomOrientation:
        image.rotate(270);
        image.flop();
        break;
    case Magick::LeftBottomOrientation:
        image.rotate(270);
        break;
    default:
        return;
    }
    // The pixels now match this value; with the old one left in place, a second call would turn
    // them again.
    image.orientation(Magick::TopLeftOrientation);
}

} // namespace

DecodedPicture MagickPictureDecoder::decode(const QByteArray &data, PictureFormat format,
                                            const PictureRequest &request)
{
    // InitializeMagick() must come before other use of the library; call_once keeps this to one
    // run even when several threads decode.
    static std::once_flag initialized;
    std::call_once(initialized, [] { Magick::InitializeMagick(nullptr); });
    const CNumericLocale numbers;

    // The library holds every pixel of the whole picture in its own format.
    const qint64 bytesPerPixel = qint64(sizeof(Magick::PixelPacket)) + 4;
    DecodedPicture result;
    result.kind = DecodedPicture::Picture;
    try {
        const Magick::Blob blob(data.constData(), size_t(data.size()));
        Magick::Image image;
        image.magick(magickName(format));
        if (format == PictureFormat::Wmf) {
            // A vector picture is drawn straight at the size it is shown.
            const QSize own = placeableWmfSize(data);
            if (!own.isValid())
                return DecodedPicture::failed(PictureFailure::UnknownKind);
            result.fullSize = own;
            const QSize target = PictureTargetSize(own, request.box, request.memoryLimit);
            // A drawing 350 wide shown 100 wide needs 27.4 dpi. Rounded up to 28 below, it comes
            // out slightly too large rather than too small, and the resize further down brings it
            // to the exact target.
            const double dpi = 96.0 * target.width() / own.width();
            if (qint64(target.width()) * target.height() * bytesPerPixel > request.memoryLimit * 2)
                return DecodedPicture::failed(PictureFailure::TooLarge,
                                              QSize(own.width(), own.height()));
            image.density(Magick::Geometry(unsigned(std::ceil(dpi)), unsigned(std::ceil(dpi))));
            image.read(blob);
        } else {
            // ping() learns the dimensions without keeping pixels, so an oversized picture is
            // refused before its memory is taken. With 12 bytes per pixel, 4000 by 3000 would need
            // 144 MB.
            image.ping(blob);
            result.fullSize = QSize(int(image.columns()), int(image.rows()));
            if (result.fullSize.isEmpty())
                return DecodedPicture::failed(PictureFailure::Corrupt);
            if (qint64(image.columns()) * image.rows() * bytesPerPixel > request.memoryLimit)
                return DecodedPicture::failed(PictureFailure::TooLarge, result.fullSize);
            image = Magick::Image();
            // The fresh image has lost the format name, so it is set again before the read.
            image.magick(magickName(format));
            image.read(blob);
            orient(image);
        }
        const QSize target = PictureTargetSize(result.fullSize, request.box, request.memoryLimit);
        if (QSize(int(image.columns()), int(image.rows())) != target) {
            Magick::Geometry geometry(unsigned(target.width()), unsigned(target.height()));
            // Makes the resize hit exactly the width and height given; otherwise the library would
            // keep the proportions and could miss the target by a pixel.
            geometry.aspect(true);
            image.filterType(Magick::TriangleFilter);
            image.resize(geometry);
        }
        // Four bytes per pixel leave no padding at the end of a row, so the export below can write
        // all rows as one tight block.
        QImage pixels(int(image.columns()), int(image.rows()), QImage::Format_RGBA8888);
        if (pixels.isNull())
            return DecodedPicture::failed(PictureFailure::TooLarge, result.fullSize);
        image.write(0, 0, image.columns(), image.rows(), "RGBA", Magick::CharPixel, pixels.bits());
        pixels.convertTo(image.matte() ? QImage::Format_ARGB32_Premultiplied
                                       : QImage::Format_RGB32);
        result.image = std::move(pixels);
    } catch (const Magick::Warning &) {
        // A damaged file mostly shows as a warning with half a picture.
        return DecodedPicture::failed(PictureFailure::Corrupt);
    } catch (const std::exception &) {
        return DecodedPicture::failed(PictureFailure::Corrupt);
    }
    return result;
}
