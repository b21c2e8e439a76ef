#pragma once
// What the decoders of the formats a library decodes whole (HEIF, AVIF, JPEG
// XL, camera previews) share: the budget checked before the library
// allocates, the EXIF orientation, and the picture turned, fitted and its
// colours converted the one way.

#include "PictureRequest.h"

#include <QColorSpace>
#include <QImageIOHandler>

// Whether a picture of size, as 32-bit pixels, stays within the request's budget.
bool FitsPictureBudget(const QSize &size, const PictureRequest &request);
// The orientation an EXIF block names (a TIFF structure, with or without the
// "Exif\0\0" before it); none where it names none.
QImageIOHandler::Transformations ExifTransformation(const QByteArray &exif);
// EXIF's orientation values (1 to 8) as Qt's transformations.
QImageIOHandler::Transformations OrientationTransformation(int orientation);
// image turned the way transformation says.
QImage Oriented(const QImage &image, QImageIOHandler::Transformations transformation);
// The picture shown for a whole picture decoded in QImage::Format_ARGB32 (not
// premultiplied) or Format_RGBA8888, stored as the file has it: turned,
// cropped to the region and fitted as asked, then its colours converted from
// the file's ICC profile, else from space.
DecodedPicture FinishWholePicture(QImage image, bool alpha, QImageIOHandler::Transformations turn,
                                  const QByteArray &icc, const QColorSpace &space,
                                  const PictureRequest &request);
