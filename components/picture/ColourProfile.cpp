/*
 * Converts an image to sRGB in place, through Qt where it can read the profile and through Little
 * CMS otherwise. If neither can use the profile, the pixels stay as they were.
 */
#include "ColourProfile.h"

#include <QColorSpace>
#include <lcms2.h>

namespace {

// Takes RGB profiles only and returns false for others, such as CMYK or grey. The image must have
// four bytes per pixel.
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
            // Colour curves need the plain values: half-transparent white is stored premultiplied
            // as about 128, 128, 128 and would be converted as a mid grey. The caller's format is
            // restored after the loop.
            if (format == QImage::Format_ARGB32_Premultiplied)
                image.convertTo(QImage::Format_ARGB32);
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
        if (space != QColorSpace(QColorSpace::SRgb)) {
            image.setColorSpace(space);
            image.convertToColorSpace(QColorSpace::SRgb);
        }
        return;
    }
    convertWithLcms(image, icc);
}
