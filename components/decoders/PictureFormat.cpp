#include "PictureFormat.h"

#include "BmpDecoder.h"
#include "EmfDecoder.h"
#include "GraphicsMagick.h"
#include "HeifDecoder.h"
#include "IcoDecoder.h"
#include "JpegDecoder.h"
#include "JpegXlDecoder.h"
#include "LittleEndian.h"
#include "PictureFormatRows.h"
#include "PngDecoder.h"
#include "QoiDecoder.h"
#include "QtReader.h"
#include "RawPreview.h"
#include "SvgDecoder.h"
#include "TgaDecoder.h"
#include "TiffDecoder.h"
#include "WebpDecoder.h"
#include "WmfDecoder.h"

#include <QBuffer>
#include <QImageReader>
#include <QSet>
#include <algorithm>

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
    const int version = uchar(h[1]), encoding = uchar(h[2]), bits = uchar(h[3]);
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
    const int mapType = uchar(h[1]), type = uchar(h[2]), depth = uchar(h[16]),
              descriptor = uchar(h[17]);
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

quint32 u32be(const QByteArray &h, qsizetype at)
{
    return h.size() < at + 4 ? 0
                             : quint32(uchar(h[at])) << 24 | quint32(uchar(h[at + 1])) << 16 |
                                   quint32(uchar(h[at + 2])) << 8 | uchar(h[at + 3]);
}

// The brands of an ISO media file (HEIF, AVIF, Canon's CR3): the major one and
// those it is compatible with; none where the file does not start with ftyp.
QList<QByteArray> mediaBrands(const QByteArray &h)
{
    QList<QByteArray> brands;
    if (h.mid(4, 4) != "ftyp")
        return brands;
    const qsizetype end = qMin<qsizetype>(u32be(h, 0), h.size());
    if (end < 16)
        return brands;
    brands << h.mid(8, 4);
    for (qsizetype at = 16; at + 4 <= end; at += 4)
        brands << h.mid(at, 4);
    return brands;
}

bool isAvif(const QByteArray &h, const QByteArray &)
{
    const QList<QByteArray> brands = mediaBrands(h);
    return brands.contains("avif") || brands.contains("avis");
}

bool isHeif(const QByteArray &h, const QByteArray &)
{
    static const QByteArrayList heif{"heic", "heix", "heim", "heis", "hevc",
                                     "hevx", "mif1", "msf1", "heif"};
    const QList<QByteArray> brands = mediaBrands(h);
    return std::any_of(brands.begin(), brands.end(),
                       [](const QByteArray &brand) { return heif.contains(brand); });
}

bool isJxl(const QByteArray &h, const QByteArray &)
{
    return h.startsWith("\xFF\x0A") || h.startsWith(QByteArray("\0\0\0\x0CJXL \r\n\x87\n", 12));
}

bool isQoi(const QByteArray &h, const QByteArray &)
{
    return h.startsWith("qoif") && h.size() >= 14 && u32be(h, 4) && u32be(h, 8);
}

// A TIFF whose first directory names a camera's raw data: a DNG, or a maker's
// file with its raw picture in a sub-directory or in a compression of its own.
bool isRawTiff(const QByteArray &h)
{
    const bool little = h.startsWith("II");
    const auto word = [&](qsizetype at, int bytes) -> quint32 {
        if (at < 0 || at + bytes > h.size())
            return 0;
        quint32 value = 0;
        for (int i = 0; i < bytes; ++i)
            value |= quint32(uchar(h[at + (little ? i : bytes - 1 - i)])) << (8 * i);
        return value;
    };
    const qsizetype ifd = word(4, 4);
    const int entries = int(word(ifd, 2));
    if (ifd < 8 || entries <= 0)
        return false;
    static const QByteArrayList makers{"Canon",   "NIKON",    "SONY",      "PENTAX", "RICOH",
                                       "OLYMPUS", "FUJIFILM", "Panasonic", "LEICA",  "Hasselblad"};
    bool maker = false, subDirectories = false;
    quint32 compression = 0;
    for (int i = 0; i < entries; ++i) {
        const qsizetype entry = ifd + 2 + qsizetype(12) * i;
        if (entry + 12 > h.size())
            break;
        const quint32 tag = word(entry, 2), count = word(entry + 4, 4);
        if (tag == 0xC612) // DNGVersion
            return true;
        if (tag == 0x014A)
            subDirectories = true;
        if (tag == 0x0103)
            compression = word(entry + 8, 2);
        if (tag == 0x010F) {
            const qsizetype at = count <= 4 ? entry + 8 : qsizetype(word(entry + 8, 4));
            const QByteArray make = h.mid(at, qMin<quint32>(count, 64));
            maker = std::any_of(makers.begin(), makers.end(),
                                [&](const QByteArray &name) { return make.startsWith(name); });
        }
    }
    static const QList<quint32> rawCompressions{32767, 32769, 32770, 34713, 65000, 65535};
    return maker && (subDirectories || rawCompressions.contains(compression));
}

bool isCameraRaw(const QByteArray &h, const QByteArray &)
{
    if (h.startsWith("FUJIFILMCCD-RAW ") || h.startsWith("IIRO") || h.startsWith("IIRS") ||
        h.startsWith("MMOR") || h.startsWith(QByteArray("IIU\0", 4)))
        return true;
    if (h.mid(4, 8) == "ftypcrx ")
        return true;
    if (!h.startsWith(QByteArray("II*\0", 4)) && !h.startsWith(QByteArray("MM\0*", 4)))
        return false;
    return h.mid(8, 2) == "CR" || isRawTiff(h);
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

#define QUILLOM_FORMAT_ROW(name, recognises, decode, qtReader, mimeTypes, extensions, animates)    \
    {name, recognises, qtReader, decode, mimeTypes, extensions, animates},
constexpr PictureFormat Formats[] = {QUILLOM_PICTURE_FORMATS(QUILLOM_FORMAT_ROW)};
#undef QUILLOM_FORMAT_ROW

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

bool HasPictureName(const QString &path)
{
    static const QSet<QString> extensions = [] {
        QSet<QString> all;
        for (const PictureFormat &format : Formats)
            for (const QString &extension :
                 QString::fromLatin1(format.extensions).split(u' ', Qt::SkipEmptyParts))
                all.insert(extension);
        return all;
    }();
    const QString name = path.mid(path.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 && extensions.contains(name.mid(dot + 1).toLower());
}

DecodedPicture DecodeAs(const PictureFormat &format, const QByteArray &data,
                        const PictureRequest &request)
{
    if (format.decode)
        if (std::optional<DecodedPicture> picture = format.decode(data, request))
            return *std::move(picture);
    return QtReader::decode(data, format.qtReader, request);
}
