#pragma once
// What a picture's file says about it beyond its pixels: the facts a photo
// carries in its EXIF/XMP. Read by the decoding process only, since it is the
// user's file talking; the viewer only shows them.

#include <QDateTime>
#include <QPointF>
#include <QSize>
#include <QString>
#include <optional>

struct PictureFacts
{
    QString formatName;  // "JPEG", "TIFF", as the user knows it
    QSize size;          // its own size in pixels, the right way up
    QString cameraMake;  // EXIF Make
    QString cameraModel; // EXIF Model
    QString lens;        // EXIF LensModel, else the XMP lens
    // DateTimeOriginal, as the camera's clock read. Its zone is not known:
    // held as UTC so that no local rule moves it; show it as it is, unconverted.
    std::optional<QDateTime> taken;
    std::optional<double> exposure;    // seconds
    std::optional<double> fNumber;     // the aperture, as f/N
    std::optional<int> iso;            // ISO speed
    std::optional<double> focalLength; // millimetres
    std::optional<QPointF> gps; // latitude (x) and longitude (y), degrees, north and east positive

    bool hasPhotoFacts() const
    {
        return !cameraMake.isEmpty() || !cameraModel.isEmpty() || !lens.isEmpty() || taken ||
               exposure || fNumber || iso || focalLength || gps;
    }
};
