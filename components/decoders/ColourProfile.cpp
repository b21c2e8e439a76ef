/*
 * Brings pictures to sRGB from an ICC profile or a colour space, and works out which colour space
 * a PNG declares in its chunks. A profile is first offered to QColorSpace, and lcms2 is tried when
 * that cannot represent it. The space found by PngDeclaredColourSpace() suits the second
 * ConvertToSrgb(), where an invalid result means no conversion. Where no conversion is possible,
 * the pixels are left as they are.
 */
#include "ColourProfile.h"

#include <QColorSpace>
#include <QtEndian>
#include <array>
#include <lcms2.h>
#include <optional>
#include <zlib.h>

namespace {

// Returns false, with the image untouched, when the profile cannot be opened, is not for RGB data
// or yields no transform. Both profiles are closed on the way out, the transform before them.
bool convertWithLcms(QImage &image, const QByteArray &icc)
{
    cmsHPROFILE source = cmsOpenProfileFromMem(icc.constData(), cmsUInt32Number(icc.size()));
    if (!source)
        return false;
    bool done = false;
    if (cmsGetColorSpace(source) == cmsSigRgbData) {
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        // QImage's 32-bit formats are B, G, R, A in memory on little-endian machines.
        cmsHTRANSFORM transform = cmsCreateTransform(source, TYPE_BGRA_8, srgb, TYPE_BGRA_8,
                                                     INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
        if (transform) {
            const QImage::Format format = image.format();
            // Colour curves are not linear, so they must be applied to the plain colour values,
            // not to ones already multiplied by alpha. The original format is restored after the
            // loop.
            if (format == QImage::Format_ARGB32_Premultiplied)
                image.convertTo(QImage::Format_ARGB32);
            // Going row by row keeps the padding at the end of a scan line out of it; the count
            // passed is in pixels, not bytes.
            for (int y = 0; y < image.height(); ++y)
                cmsDoTransform(transform, image.constScanLine(y), image.scanLine(y),
                               cmsUInt32Number(image.width()));
            image.convertTo(format);
            cmsDeleteTransform(transform);
            done = true;
        }
        cmsCloseProfile(srgb);
    }
    cmsCloseProfile(source);
    return done;
}

} // namespace

void ConvertToSrgb(QImage &image, const QByteArray &icc)
{
    if (icc.isEmpty() || image.isNull())
        return;
    const QColorSpace space = QColorSpace::fromIccProfile(icc);
    if (space.isValid()) {
        // Setting and converting are skipped for a picture that is already sRGB, which spares a
        // pass over its pixels.
        if (space != QColorSpace(QColorSpace::SRgb)) {
            image.setColorSpace(space);
            image.convertToColorSpace(QColorSpace::SRgb);
        }
        return;
    }
    convertWithLcms(image, icc);
}

void ConvertToSrgb(QImage &image, const QColorSpace &space)
{
    if (!space.isValid() || space == QColorSpace(QColorSpace::SRgb) || image.isNull())
        return;
    image.setColorSpace(space);
    image.convertToColorSpace(QColorSpace::SRgb);
}

QColorSpace PngDeclaredColourSpace(const QByteArray &data)
{
    auto word = [&](qsizetype at) {
        return qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(data.constData()) + at);
    };
    std::optional<float> gamma;
    std::optional<std::array<QPointF, 4>> chromaticities; // white, red, green, blue
    // The chunks before the image data; one whose check fails is passed over,
    // as libpng passes over a damaged ancillary chunk.
    for (qsizetype at = 8; at + 12 <= data.size();) {
        const quint32 length = word(at);
        if (length > quint32(data.size() - at - 12))
            break;
        const QByteArray type = data.mid(at + 4, 4);
        if (type == "IDAT" || type == "IEND")
            break;
        const bool colour = type == "iCCP" || type == "sRGB" || type == "gAMA" || type == "cHRM";
        const auto *bytes = reinterpret_cast<const Bytef *>(data.constData() + at + 4);
        // The first intact iCCP or sRGB chunk settles the answer at once, whatever gAMA or cHRM
        // came before it. Those two are just collected until the walk ends.
        if (colour && crc32(0, bytes, uInt(length + 4)) == word(at + 8 + length)) {
            if (type == "iCCP")
                return {};
            if (type == "sRGB")
                return QColorSpace::SRgb;
            if (type == "gAMA" && length == 4 && word(at + 8) > 0) {
                // The chunk holds the encoding exponent times 100000, and the decoding gamma is
                // its inverse: 45455 gives about 2.2.
                const float g = 100000.0f / float(word(at + 8));
                if (g >= 0.2f && g <= 5.0f) // beyond that, a broken writer
                    gamma = g;
            } else if (type == "cHRM" && length == 32) {
                std::array<QPointF, 4> points;
                // Each point takes 8 bytes, x then y, in units of 1/100000: 31270 stands for
                // 0.3127. For red, i = 1, they are read at at + 16 and at + 20.
                for (int i = 0; i < 4; ++i)
                    points[i] =
                        QPointF(word(at + 8 + i * 8) / 100000.0, word(at + 12 + i * 8) / 100000.0);
                chromaticities = points;
            }
        }
        at += 12 + qsizetype(length);
    }
    if (!gamma && !chromaticities)
        return QColorSpace::SRgb;
    const auto transfer =
        gamma ? QColorSpace::TransferFunction::Gamma : QColorSpace::TransferFunction::SRgb;
    if (chromaticities) {
        const auto &[white, red, green, blue] = *chromaticities;
        const QColorSpace space(white, red, green, blue, transfer, gamma.value_or(0.0f));
        // Chromaticities that form no valid space are dropped, and the return below falls back to
        // sRGB's primaries, still with the file's gamma if it gave one.
        if (space.isValid())
            return space;
    }
    return gamma ? QColorSpace(QColorSpace::Primaries::SRgb, *gamma)
                 : QColorSpace(QColorSpace::SRgb);
}
