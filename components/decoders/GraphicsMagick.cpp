/*
 * Reads a picture with GraphicsMagick and hands it on as a QImage of the size to be shown. prepare
 * runs once per process, first writing a font map and then starting the library; limitResources
 * and read both call it, so either may come first. read takes one of two ways: a vector picture is
 * drawn at a density chosen for the target, while any other is measured first and decoded only if
 * it fits the memory limit. Both then share the resizing and the conversion of pixels, and
 * exceptions from the library become a Corrupt answer.
 */
#include "GraphicsMagick.h"

#include "CNumericLocale.h"

#include <Magick++.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <cstdlib>
#include <mutex>

namespace {

// GraphicsMagick's font map names the old Ghostscript fonts by paths that
// Debian no longer ships; WMF text then fails to draw. The same faces come as
// the URW base 35 set, which also has Cyrillic letters: a map of our own,
// found before the library's, points at them.
void mapFonts()
{
    static const QString dir = QStringLiteral("/usr/share/fonts/type1/urw-base35");
    // Without these fonts the library keeps its own map.
    if (!QFile::exists(dir))
        return;
    struct Face
    {
        // file is the name without its ending; the outline and the metrics differ only in that.
        const char *name, *family, *file;
        int weight;
        const char *style;
    };
    static const Face faces[] = {
        {"Helvetica", "Helvetica", "NimbusSans-Regular", 400, "normal"},
        {"Helvetica-Bold", "Helvetica", "NimbusSans-Bold", 700, "normal"},
        {"Helvetica-Oblique", "Helvetica", "NimbusSans-Italic", 400, "oblique"},
        {"Helvetica-BoldOblique", "Helvetica", "NimbusSans-BoldItalic", 700, "oblique"},
        {"Times-Roman", "Times", "NimbusRoman-Regular", 400, "normal"},
        {"Times-Bold", "Times", "NimbusRoman-Bold", 700, "normal"},
        {"Times-Italic", "Times", "NimbusRoman-Italic", 400, "italic"},
        {"Times-BoldItalic", "Times", "NimbusRoman-BoldItalic", 700, "italic"},
        {"Courier", "Courier", "NimbusMonoPS-Regular", 400, "normal"},
        {"Courier-Bold", "Courier", "NimbusMonoPS-Bold", 700, "normal"},
        {"Courier-Oblique", "Courier", "NimbusMonoPS-Italic", 400, "oblique"},
        {"Courier-BoldOblique", "Courier", "NimbusMonoPS-BoldItalic", 700, "oblique"},
        {"Symbol", "Symbol", "StandardSymbolsPS", 400, "normal"},
    };
    // Static, so the folder is made once, and only when the fonts are there.
    static QTemporaryDir config;
    if (!config.isValid())
        return;
    // Made inside the worker's own temporary folder, which the viewer removes
    // with the worker; the sandbox would refuse it to the worker at exit.
    config.setAutoRemove(false);
    QByteArray map = "<?xml version=\"1.0\"?>\n<typemap>\n";
    for (const Face &face : faces) {
        // A face whose file is missing is left out, so the map names no outline that does not
        // exist.
        const QString glyphs = dir + u'/' + QLatin1String(face.file) + QStringLiteral(".t1");
        if (!QFile::exists(glyphs))
            continue;
        // Each arg call fills the lowest numbers still open, so the calls must stay in this order.
        // chopped(3) takes off .t1: NimbusSans-Regular.t1 gets the metrics NimbusSans-Regular.afm.
        map += QStringLiteral("<type name=\"%1\" fullname=\"%1\" family=\"%2\" foundry=\"URW\" "
                              "weight=\"%3\" style=\"%4\" stretch=\"normal\" format=\"type1\" "
                              "metrics=\"%5.afm\" glyphs=\"%6\" />\n")
                   .arg(QLatin1String(face.name), QLatin1String(face.family))
                   .arg(face.weight)
                   .arg(QLatin1String(face.style), glyphs.chopped(3), glyphs)
                   .toUtf8();
    }
    map += "</typemap>\n";
    QFile file(config.filePath(QStringLiteral("type.mgk")));
    // After a failed or short write the search path stays as it was, and the library never sees
    // half a map.
    if (!file.open(QIODevice::WriteOnly) || file.write(map) != map.size())
        return;
    // Writes out what QFile still buffers, before the library opens the map.
    file.close();
    QByteArray path = QFile::encodeName(config.path());
    // A path that was already set is kept, but behind ours, so that our map is found first.
    if (const char *before = std::getenv("MAGICK_CONFIGURE_PATH"); before && *before)
        path += ':' + QByteArray(before);
    ::setenv("MAGICK_CONFIGURE_PATH", path.constData(), 1);
}

} // namespace

void GraphicsMagick::prepare()
{
    static std::once_flag initialized;
    std::call_once(initialized, [] {
        // Has to come before the start, so that the search path is already set when the library
        // looks for its configuration.
        mapFonts();
        Magick::InitializeMagick(nullptr);
    });
}

void GraphicsMagick::limitResources(qint64 memory)
{
    // Started here, so that a later read finds the library running and does not start it after the
    // limits were set.
    prepare();
    // The pixel cache stays in memory: never a file on disk.
    MagickLib::SetMagickResourceLimit(MagickLib::DiskResource, 0);
    MagickLib::SetMagickResourceLimit(MagickLib::MemoryResource, memory / 2);
    MagickLib::SetMagickResourceLimit(MagickLib::MapResource, memory / 2);
    // Counted in pixels, not bytes, at 8 bytes each: a memory of 1024 MiB allows 512 MiB, or
    // 67,108,864 pixels.
    MagickLib::SetMagickResourceLimit(MagickLib::PixelsResource, memory / 2 / 8);
    MagickLib::SetMagickResourceLimit(MagickLib::WidthResource, 65535);
    MagickLib::SetMagickResourceLimit(MagickLib::HeightResource, 65535);
    MagickLib::SetMagickResourceLimit(MagickLib::ThreadsResource, 1);
}

DecodedPicture GraphicsMagick::read(const QByteArray &data, const char *format,
                                    const PictureRequest &request, QSize drawnSize)
{
    prepare();
    const CNumericLocale numbers;

    // The library holds every pixel of the whole picture in its own format.
    const qint64 bytesPerPixel = qint64(sizeof(Magick::PixelPacket)) + 4;
    DecodedPicture result;
    result.kind = DecodedPicture::Picture;
    try {
        const Magick::Blob blob(data.constData(), size_t(data.size()));
        Magick::Image image;
        // Named before reading, so that the bytes are taken for this format.
        image.magick(format);
        if (drawnSize.isValid()) {
            // A vector picture is drawn straight at the size it is shown.
            result.fullSize = drawnSize;
            const QSize target = PictureTargetSize(drawnSize, request.box, request.memoryLimit);
            const double dpi = 96.0 * target.width() / drawnSize.width();
            // Checked before anything is drawn, and on the size shown, not on the picture's own.
            if (qint64(target.width()) * target.height() * bytesPerPixel > request.memoryLimit * 2)
                return DecodedPicture::failed(PictureFailure::TooLarge, drawnSize);
            // The density follows the scale: 960 pixels shown at 480 need 48 dpi. It is rounded up
            // to a whole number, so the result may come out slightly larger than the target and is
            // resized below.
            image.density(Magick::Geometry(unsigned(std::ceil(dpi)), unsigned(std::ceil(dpi))));
            image.read(blob);
        } else {
            // Reads the size without the pixels, so a picture over the limit is refused before it
            // is decoded.
            image.ping(blob);
            result.fullSize = QSize(int(image.columns()), int(image.rows()));
            if (result.fullSize.isEmpty())
                return DecodedPicture::failed(PictureFailure::Corrupt);
            // With a pixel packet of 8 bytes a pixel counts as 12, so 4000 by 3000 needs
            // 144,000,000 bytes.
            if (qint64(image.columns()) * image.rows() * bytesPerPixel > request.memoryLimit)
                return DecodedPicture::failed(PictureFailure::TooLarge, result.fullSize);
            // A fresh image, so nothing from the ping carries over; the format has to be named
            // again.
            image = Magick::Image();
            image.magick(format);
            image.read(blob);
        }
        const QSize target = PictureTargetSize(result.fullSize, request.box, request.memoryLimit);
        if (QSize(int(image.columns()), int(image.rows())) != target) {
            Magick::Geometry geometry(unsigned(target.width()), unsigned(target.height()));
            // Takes width and height exactly; otherwise resize would keep the proportions and
            // could miss the target by a pixel.
            geometry.aspect(true);
            image.filterType(Magick::TriangleFilter);
            image.resize(geometry);
        }
        // At four bytes a pixel the rows have no padding, so the library can fill the image as one
        // block.
        QImage pixels(int(image.columns()), int(image.rows()), QImage::Format_RGBA8888);
        if (pixels.isNull())
            return DecodedPicture::failed(PictureFailure::TooLarge, result.fullSize);
        image.write(0, 0, image.columns(), image.rows(), "RGBA", Magick::CharPixel, pixels.bits());
        // Without a matte channel the alpha bytes mean nothing, and the picture is marked opaque.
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
