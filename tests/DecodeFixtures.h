#pragma once
// What the decoder suites share: pixels compared within a tolerance, and
// pictures of noise written in each format, where a row out of place shows.

#include "BigPictureWriter.h"

#include <QImage>
#include <QRgb>
#include <QString>
#include <QTemporaryDir>
#include <tiffio.h>

inline bool near(QRgb actual, QRgb expected, int tolerance)
{
    return qAbs(qRed(actual) - qRed(expected)) <= tolerance &&
           qAbs(qGreen(actual) - qGreen(expected)) <= tolerance &&
           qAbs(qBlue(actual) - qBlue(expected)) <= tolerance;
}

inline QString describe(QRgb c)
{
    return QStringLiteral("(%1,%2,%3,%4)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c)).arg(qAlpha(c));
}

// Rows of noise, so that a band out of place or from the wrong row shows.
inline void noiseRow(int width, int y, uchar *rgb)
{
    quint32 seed = quint32(y) * 2654435761u + 1;
    for (int x = 0; x < width * 3; ++x) {
        seed = seed * 1664525u + 1013904223u;
        rgb[x] = uchar(seed >> 24);
    }
}

inline QString writeNoise(const QTemporaryDir &dir, const QString &kind, int width, int height)
{
    const QString path = dir.filePath("noise." + kind);
    const RowMaker make = [width](int y, uchar *rgb) { noiseRow(width, y, rgb); };
    if (kind == "png")
        return writeBigPng(path, width, height, make) ? path : QString();
    if (kind == "tif")
        return writeBigTiff(path, width, height, make, COMPRESSION_ADOBE_DEFLATE, 8) ? path
                                                                                     : QString();
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
        noiseRow(width, y, image.scanLine(y));
    return image.save(path, kind == "bmp" ? "BMP" : "JPEG", 90) ? path : QString();
}
