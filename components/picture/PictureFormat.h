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
