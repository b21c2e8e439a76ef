#pragma once
// A device-independent bitmap as BMP files and icon entries hold it: its
// header told by its size (OS/2 1.x and 2.x, Windows 3 to 5), its palette or
// bit fields, and its pixels, read a row at a time or, run-length coded,
// whole.

#include "PictureRequest.h"

#include <QByteArray>
#include <QImage>
#include <QRgb>
#include <QString>

#include <array>
#include <vector>

class Dib
{
public:
    enum class Status
    {
        Ok,
        Damaged,
        NotRead, // valid, in a variant not read here, named by variant()
    };
    enum class Coding
    {
        Plain,
        Rle4,
        Rle8,
        Rle24,
        Jpeg, // the pixels are a whole file of that format
        Png,
    };

    // The bitmap whose info header starts at infoAt: of a BMP file, whose
    // file header says where its pixels are (pixelsAt), and of an icon, whose
    // pixels follow its palette, its AND mask them. data must outlive it.
    static Dib ofBmp(const QByteArray &data, qint64 infoAt, qint64 pixelsAt);
    static Dib ofIcon(const QByteArray &data, qint64 infoAt);

    // The picture, or why not, in the words of the format that holds it.
    DecodedPicture decode(const QString &formatName, const PictureRequest &request) const;

    Status status() const { return m_status; }
    const QString &variant() const { return m_variant; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    int bits() const { return m_bits; }
    Coding coding() const { return m_coding; }
    // Whether any pixel may be other than opaque.
    bool hasAlpha() const { return m_alpha; }
    // Where the pixels start, and of an embedded file, how many bytes it has
    // (to the end of the data when the header does not say).
    qint64 pixelsAt() const { return m_pixelsAt; }
    qint64 pixelBytes() const { return m_pixelBytes; }

    // Of plain pixels: row y counted from the top, in QImage::Format_ARGB32's
    // order, not premultiplied; false when the file ends before it.
    bool readRow(int y, QRgb *out) const;
    // Of run-length coded pixels: all of them, into a picture of the
    // bitmap's size in QImage::Format_ARGB32; pixels the codes skip are
    // transparent. False when the codes end before the last row (a file cut
    // short).
    bool expand(QImage &pixels, bool *skipped) const;

private:
    Dib(const QByteArray &data) : m_data(data) {}
    void readHeader(qint64 infoAt, qint64 pixelsAt, bool icon);
    bool readMasks(qint64 at, int count);
    void setMasks(const std::array<quint32, 4> &masks);
    void readPalette(qint64 at, qint64 entries, int entryBytes);
    QRgb masked(quint32 value) const;
    void fail(Status status, const QString &variant = {});

    const QByteArray &m_data;
    Status m_status = Status::Ok;
    QString m_variant;
    int m_width = 0;
    int m_height = 0;
    bool m_topDown = false;
    int m_bits = 0;
    Coding m_coding = Coding::Plain;
    bool m_alpha = false;
    qint64 m_pixelsAt = 0;
    qint64 m_pixelBytes = 0;
    qint64 m_stride = 0;
    qint64 m_maskAt = -1; // an icon's AND mask
    qint64 m_maskStride = 0;
    std::vector<QRgb> m_palette;
    // Of 16 and 32 bits: red, green, blue and alpha, each a mask of the pixel.
    std::array<quint32, 4> m_masks{};
    std::array<int, 4> m_shifts{};
    std::array<quint32, 4> m_maxima{};
    std::array<std::vector<uchar>, 4> m_scales; // by field value
};
