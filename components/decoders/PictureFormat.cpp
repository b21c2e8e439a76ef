#include "PictureFormat.h"

#include "BmpDecoder.h"
#include "EmfDecoder.h"
#include "GraphicsMagick.h"
#include "IcoDecoder.h"
#include "JpegDecoder.h"
#include "LittleEndian.h"
#include "PngDecoder.h"
#include "QtReader.h"
#include "SvgDecoder.h"
#include "TgaDecoder.h"
#include "TiffDecoder.h"
#include "WmfDecoder.h"

#include <QBuffer>
#include <QImageReader>

namespace {

quint16 u16(const QByteArray &h, qsizetype at)
{
    return quint16(LittleEndianAt(h, at, 2));
}

quint32 u32(const QByteArray &h, qsizetype at)
{
    return LittleEndianAt(h, at, 4);
}

bool isBmp(const QByteArray &h, const QByteArray &)
{
    // An OS/2 bitmap array: its first header, then a bitmap's (or an icon's,
    // or a pointer's) file and info headers.
    static const QByteArrayList inArrays{"BM", "CI", "IC", "CP", "PT"};
    const qsizetype at = h.startsWith("BA") ? 14 : 0;
    const QByteArray kind = h.mid(at, 2);
    if (h.size() < at + 18 || (at ? !inArrays.contains(kind) : kind != "BM"))
        return false;
    // OS/2 1.x, OS/2 2.x (16 to 64 bytes, and Windows' 40, 52 and 56), Windows 4 and 5.
    const quint32 infoSize = u32(h, at + 14);
    return infoSize == 12 || (infoSize >= 16 && infoSize <= 64) || infoSize == 108 ||
           infoSize == 124;
}

bool isIco(const QByteArray &h, const QByteArray &)
{
    if (h.size() < 22 || h[0] != 0 || h[1] != 0 || (h[2] != 1 && h[2] != 2) || h[3] != 0)
        return false;
    // At least one entry, whose reserved byte is zero.
    return u16(h, 4) > 0 && h[9] == 0;
}

bool isPcx(const QByteArray &h, const QByteArray &)
{
    if (h.size() < 128 || uchar(h[0]) != 0x0A)
        return false;
    const int version = h[1], encoding = h[2], bits = h[3];
    return (version == 0 || (version >= 2 && version <= 5)) && (encoding == 0 || encoding == 1) &&
           (bits == 1 || bits == 2 || bits == 4 || bits == 8);
}

bool isWmf(const QByteArray &h, const QByteArray &)
{
    if (h.size() >= 4 && u32(h, 0) == 0x9AC6CDD7)
        return true; // the placeable header
    if (h.size() < 18)
        return false;
    const quint16 type = u16(h, 0), headerWords = u16(h, 2), version = u16(h, 4);
    return (type == 1 || type == 2) && headerWords == 9 && (version == 0x0100 || version == 0x0300);
}

bool isEmf(const QByteArray &h, const QByteArray &)
{
    return h.size() >= 88 && u32(h, 0) == 1 && u32(h, 40) == 0x464D4520;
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
    const quint16 width = u16(h, 12), height = u16(h, 14);
    // Bits 6 and 7: rows interleaved two or four ways, or a value never defined.
    if (width == 0 || height == 0 || (descriptor & 0xC0) == 0xC0)
        return false;
    if (type == 32 || type == 33) // colour-mapped, coded the first version's ways
        return mapType == 1 && depth == 8;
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

bool isSvg(const QByteArray &h, const QByteArray &)
{
    const QByteArray lower = h.toLower();
    return lower.contains("<svg") && !lower.contains("<html");
}

bool isJpeg(const QByteArray &h, const QByteArray &)
{
    return h.startsWith("\xFF\xD8\xFF");
}

bool isPng(const QByteArray &h, const QByteArray &)
{
    return h.startsWith("\x89PNG\r\n\x1A\n");
}

bool isGif(const QByteArray &h, const QByteArray &)
{
    return h.startsWith("GIF87a") || h.startsWith("GIF89a");
}

// Classic TIFF (42) and BigTIFF (43), in either byte order.
bool isTiff(const QByteArray &h, const QByteArray &)
{
    return h.startsWith(QByteArray("II*\0", 4)) || h.startsWith(QByteArray("MM\0*", 4)) ||
           h.startsWith(QByteArray("II+\0", 4)) || h.startsWith(QByteArray("MM\0+", 4));
}

bool isWebp(const QByteArray &h, const QByteArray &)
{
    return h.startsWith("RIFF") && h.mid(8, 4) == "WEBP";
}

// Whatever else Qt reads. The readers of the formats in the table are left
// out, and with them those that claim too much: ICO's takes an uncompressed
// TGA header, WBMP's almost any bytes that begin with two zeros.
bool isOtherQt(const QByteArray &h, const QByteArray &)
{
    static const QList<QByteArray> known = [] {
        QList<QByteArray> names{"tga", "wbmp", "cur", "jpg", "tif"};
        for (const PictureFormat &format : PictureFormats())
            if (*format.qtReader)
                names.append(format.qtReader);
        return names;
    }();
    QByteArray copy = h;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    const QByteArray name = QImageReader::imageFormat(&buffer);
    return !name.isEmpty() && !known.contains(name);
}

// Compressed SVG, as Qt's SVG reader tells it.
bool isSvgz(const QByteArray &h, const QByteArray &)
{
    if (!h.startsWith("\x1F\x8B"))
        return false;
    QByteArray copy = h;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return QImageReader::imageFormat(&buffer) == "svgz";
}

std::optional<DecodedPicture> readPcx(const QByteArray &data, const PictureRequest &request)
{
    return GraphicsMagick::read(data, "PCX", request);
}

// The order matters where one format's test would take another's files: the
// signatures first, then the headers judged field by field, SVG's text, the
// other readers of Qt (compressed SVG first), and last TGA, which has no signature at all.
constexpr PictureFormat Formats[] = {
    {"JPEG", isJpeg, "jpeg", JpegDecoder::decode},
    {"PNG", isPng, "png", PngDecoder::decode},
    {"GIF", isGif, "gif", nullptr},
    {"TIFF", isTiff, "tiff", TiffDecoder::decode},
    {"WebP", isWebp, "webp", nullptr},
    {"BMP", isBmp, "bmp", BmpDecoder::decode},
    {"EMF", isEmf, "", EmfDecoder::decode},
    {"WMF", isWmf, "", WmfDecoder::decode},
    {"ICO", isIco, "ico", IcoDecoder::decode},
    {"PCX", isPcx, "", readPcx},
    {"SVG", isSvg, "svg", SvgDecoder::decode},
    {"SVGZ", isSvgz, "svgz", SvgDecoder::decodeCompressed},
    {"Qt", isOtherQt, "", nullptr},
    {"TGA", isTga, "", TgaDecoder::decode},
};

} // namespace

std::span<const PictureFormat> PictureFormats()
{
    return Formats;
}

const PictureFormat *DetectPictureFormat(const QByteArray &head, const QByteArray &tail)
{
    for (const PictureFormat &format : Formats)
        if (format.recognises(head, tail))
            return &format;
    return nullptr;
}

DecodedPicture DecodeAs(const PictureFormat &format, const QByteArray &data,
                        const PictureRequest &request)
{
    if (format.decode)
        if (std::optional<DecodedPicture> picture = format.decode(data, request))
            return *std::move(picture);
    return QtReader::decode(data, format.qtReader, request);
}
