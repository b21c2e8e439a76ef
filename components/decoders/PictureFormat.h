#pragma once
// Tells a picture's format from its first bytes, never from its name.

#include <QByteArray>

enum class PictureFormat
{
    None, // not a picture this viewer knows
    Jpeg,
    Png,
    Gif,
    Bmp,
    Tiff,
    Ico,
    Webp,
    Svg,
    OtherQt, // another format one of Qt's readers claims
    Pcx,
    Tga,
    Wmf,
    Emf,
};

// How many leading bytes DetectPictureFormat wants to see.
constexpr qsizetype PictureHeadSize = 4096;

// The format of the picture whose file starts with head; tail is the file's last
// bytes, where a TGA file may carry its footer.
PictureFormat DetectPictureFormat(const QByteArray &head, const QByteArray &tail = {});
// The name Qt's readers know the format by; empty for the other libraries' formats.
QByteArray QtFormatName(PictureFormat format);

// A field of bytes stored low first, as in BMP headers; zero beyond the end.
inline quint32 LittleEndianAt(const QByteArray &data, qsizetype at, int bytes)
{
    quint32 value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | (at + i < data.size() ? uchar(data[at + i]) : 0);
    return value;
}
