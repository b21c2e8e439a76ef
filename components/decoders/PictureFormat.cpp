#include "PictureFormat.h"

#include <QBuffer>
#include <QImageReader>

namespace {

quint16 le16(const QByteArray &b, qsizetype at)
{
    return quint16(uchar(b[at])) | quint16(uchar(b[at + 1])) << 8;
}

quint32 le32(const QByteArray &b, qsizetype at)
{
    return quint32(le16(b, at)) | quint32(le16(b, at + 2)) << 16;
}

bool isBmp(const QByteArray &h)
{
    if (h.size() < 18 || !h.startsWith("BM"))
        return false;
    const quint32 infoSize = le32(h, 14);
    return infoSize == 12 || infoSize == 40 || infoSize == 52 || infoSize == 56 || infoSize == 64 ||
           infoSize == 108 || infoSize == 124;
}

bool isIco(const QByteArray &h)
{
    if (h.size() < 22 || h[0] != 0 || h[1] != 0 || (h[2] != 1 && h[2] != 2) || h[3] != 0)
        return false;
    // At least one entry, whose reserved byte is zero.
    return le16(h, 4) > 0 && h[9] == 0;
}

bool isPcx(const QByteArray &h)
{
    if (h.size() < 128 || uchar(h[0]) != 0x0A)
        return false;
    const int version = h[1], encoding = h[2], bits = h[3];
    return (version == 0 || (version >= 2 && version <= 5)) && (encoding == 0 || encoding == 1) &&
           (bits == 1 || bits == 2 || bits == 4 || bits == 8);
}

bool isWmf(const QByteArray &h)
{
    if (h.size() >= 4 && le32(h, 0) == 0x9AC6CDD7)
        return true; // the placeable header
    if (h.size() < 18)
        return false;
    const quint16 type = le16(h, 0), headerWords = le16(h, 2), version = le16(h, 4);
    return (type == 1 || type == 2) && headerWords == 9 && (version == 0x0100 || version == 0x0300);
}

bool isEmf(const QByteArray &h)
{
    return h.size() >= 88 && le32(h, 0) == 1 && le32(h, 40) == 0x464D4520;
}

// TGA has no signature: a file without the footer is judged by a header whose
// every field holds a value the format allows. Text never passes: its second
// byte would have to be 0 or 1.
bool isTga(const QByteArray &h, const QByteArray &tail)
{
    if (tail.endsWith(QByteArray("TRUEVISION-XFILE.\0", 18)) && h.size() >= 18)
        return true;
    if (h.size() < 18)
        return false;
    const int mapType = h[1], type = h[2], depth = uchar(h[16]), descriptor = uchar(h[17]);
    const int mapEntryBits = uchar(h[7]);
    const quint16 width = le16(h, 12), height = le16(h, 14);
    if (width == 0 || height == 0 || (descriptor & 0xC0) != 0)
        return false;
    switch (type & ~8) {
    case 1: // colour-mapped
        return mapType == 1 && (depth == 8 || depth == 16) &&
               (mapEntryBits == 15 || mapEntryBits == 16 || mapEntryBits == 24 ||
                mapEntryBits == 32);
    case 2: // true colour
        return mapType == 0 && (depth == 15 || depth == 16 || depth == 24 || depth == 32);
    case 3: // grey
        return mapType == 0 && (depth == 8 || depth == 16);
    default:
        return false;
    }
}

bool isSvg(const QByteArray &h)
{
    const QByteArray lower = h.toLower();
    return lower.contains("<svg") && !lower.contains("<html");
}

} // namespace

PictureFormat DetectPictureFormat(const QByteArray &h, const QByteArray &tail)
{
    if (h.startsWith("\xFF\xD8\xFF"))
        return PictureFormat::Jpeg;
    if (h.startsWith("\x89PNG\r\n\x1A\n"))
        return PictureFormat::Png;
    if (h.startsWith("GIF87a") || h.startsWith("GIF89a"))
        return PictureFormat::Gif;
    if (h.startsWith(QByteArray("II*\0", 4)) || h.startsWith(QByteArray("MM\0*", 4)))
        return PictureFormat::Tiff;
    if (h.startsWith("RIFF") && h.mid(8, 4) == "WEBP")
        return PictureFormat::Webp;
    if (isBmp(h))
        return PictureFormat::Bmp;
    if (isEmf(h))
        return PictureFormat::Emf;
    if (isWmf(h))
        return PictureFormat::Wmf;
    if (isIco(h))
        return PictureFormat::Ico;
    if (isPcx(h))
        return PictureFormat::Pcx;
    if (isSvg(h))
        return PictureFormat::Svg;
    {
        // Whatever else Qt reads. The readers of the formats told above are
        // left out: they claim too much (ICO takes an uncompressed TGA header,
        // WBMP almost any bytes that begin with two zeros).
        static const QList<QByteArray> known{"tga", "wbmp", "ico", "cur",  "bmp",  "jpeg", "jpg",
                                             "png", "gif",  "tif", "tiff", "webp", "svg"};
        QByteArray copy = h;
        QBuffer buffer(&copy);
        buffer.open(QIODevice::ReadOnly);
        const QByteArray name = QImageReader::imageFormat(&buffer);
        if (!name.isEmpty() && !known.contains(name))
            return PictureFormat::OtherQt;
    }
    if (isTga(h, tail))
        return PictureFormat::Tga;
    return PictureFormat::None;
}

QByteArray QtFormatName(PictureFormat format)
{
    switch (format) {
    case PictureFormat::Jpeg:
        return "jpeg";
    case PictureFormat::Png:
        return "png";
    case PictureFormat::Gif:
        return "gif";
    case PictureFormat::Bmp:
        return "bmp";
    case PictureFormat::Tiff:
        return "tiff";
    case PictureFormat::Ico:
        return "ico";
    case PictureFormat::Webp:
        return "webp";
    case PictureFormat::Svg:
        return "svg";
    default:
        return {};
    }
}
