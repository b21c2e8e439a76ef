/*
 * Turns the bytes of one picture into a QImage fitted to the request, by way of a library that has
 * to be started once with its font map in place. A WMF first has its text records rewritten, then
 * is sized from its own header and drawn at a density that suits the target. Other formats are
 * measured without their pixels, held against the memory budget, read in full and turned upright.
 * Both paths meet in one resize and one export to Qt's pixel formats, and exceptions from the
 * library become a failed DecodedPicture.
 */
#include "MagickPictureDecoder.h"

#include "CNumericLocale.h"

#include <Magick++.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <cstdlib>
#include <mutex>

namespace {

// The name is handed to the library outright, because a TGA has no signature at its start to be
// known by. Whatever is neither Pcx nor Tga counts as WMF, so a further format needs a case of its
// own.
std::string magickName(PictureFormat format)
{
    switch (format) {
    case PictureFormat::Pcx:
        return "PCX";
    case PictureFormat::Tga:
        return "TGA";
    default:
        return "WMF";
    }
}

// A placeable WMF names its own size: its frame in units of which `inch` make an
// inch. Shown as a 96 dpi screen shows it.
QSize placeableWmfSize(const QByteArray &data)
{
    // The placeable header takes 22 bytes, so this one check covers the fixed offsets read below.
    // The invalid QSize returned here tells decode() that the file names no size.
    if (data.size() < 22 || !data.startsWith("\xD7\xCD\xC6\x9A"))
        return {};
    // Coordinates are signed, as a frame may begin left of or above zero. The unit count at 14
    // goes back to unsigned, or 40000 units to the inch would come out negative.
    const auto s16 = [&](int at) { return qint16(uchar(data[at]) | uchar(data[at + 1]) << 8); };
    const int inch = quint16(s16(14));
    if (inch == 0)
        return {};
    // A frame from 0 to 2880 at 1440 units to the inch is 2880 * 96 / 1440 = 192 pixels wide. The
    // absolute value lets the corners come in either order.
    const double width = std::abs(s16(10) - s16(6)) * 96.0 / inch;
    const double height = std::abs(s16(12) - s16(8)) * 96.0 / inch;
    // A frame thinner than half a pixel would round to 0, so each side is held to at least 1 and
    // decode() never divides by a zero width.
    return QSize(qMax(1, int(std::lround(width))), qMax(1, int(std::lround(height))));
}

// GraphicsMagick's font map names the old Ghostscript fonts by paths that
// Debian no longer ships; WMF text then fails to draw. The same faces come as
// the URW base 35 set, which also has Cyrillic letters: a map of our own,
// found before the library's, points at them.
void mapFonts()
{
    // Without this folder the environment stays as it is and the library goes by its own font map.
    static const QString dir = QStringLiteral("/usr/share/fonts/type1/urw-base35");
    if (!QFile::exists(dir))
        return;
    struct Face
    {
        const char *name, *family, *file;
        int weight;
        const char *style;
    };
    static const Face faces[] = {
        {"Helvetica", "Helvetica", "NimbusSans-Regular", 400, "normal"},
        {"Helvetica-Bold", "Helvetica", "NimbusSans-Bold", 700, "normal"},
        {"Helvetica-Oblique", "Helvetica", "NimbusSans-Italic", 400, "oblique"},
        {"Helvetica-BoldOblique", "Helvetica", "NimbusSans-BoldItalic", 700, "oblique"},
        {"Times-Roman", "Times", "NimbusRoman-Regular", 400, "normal"},
        {"Times-Bold", "Times", "NimbusRoman-Bold", 700, "normal"},
        {"Times-Italic", "Times", "NimbusRoman-Italic", 400, "italic"},
        {"Times-BoldItalic", "Times", "NimbusRoman-BoldItalic", 700, "italic"},
        {"Courier", "Courier", "NimbusMonoPS-Regular", 400, "normal"},
        {"Courier-Bold", "Courier", "NimbusMonoPS-Bold", 700, "normal"},
        {"Courier-Oblique", "Courier", "NimbusMonoPS-Italic", 400, "oblique"},
        {"Courier-BoldOblique", "Courier", "NimbusMonoPS-BoldItalic", 700, "oblique"},
        {"Symbol", "Symbol", "StandardSymbolsPS", 400, "normal"},
    };
    // Static, because a QTemporaryDir deletes its folder when destroyed, and the library looks for
    // the map only after this function has returned.
    static QTemporaryDir config;
    if (!config.isValid())
        return;
    QByteArray map = "<?xml version=\"1.0\"?>\n<typemap>\n";
    for (const Face &face : faces) {
        const QString glyphs = dir + u'/' + QLatin1String(face.file) + QStringLiteral(".t1");
        // A face whose glyph file is absent gets no entry, so the map names only files that were
        // there when it was written.
        if (!QFile::exists(glyphs))
            continue;
        // Dropping the last three characters of the glyph path, ".t1", leaves the stem to which
        // ".afm" is added for the metrics beside it.
        map += QStringLiteral("<type name=\"%1\" fullname=\"%1\" family=\"%2\" foundry=\"URW\" "
                              "weight=\"%3\" style=\"%4\" stretch=\"normal\" format=\"type1\" "
                              "metrics=\"%5.afm\" glyphs=\"%6\" />\n")
                   .arg(QLatin1String(face.name), QLatin1String(face.family))
                   .arg(face.weight)
                   .arg(QLatin1String(face.style), glyphs.chopped(3), glyphs)
                   .toUtf8();
    }
    map += "</typemap>\n";
    // The library looks for its font map under this very file name, so it cannot be chosen freely.
    QFile file(config.filePath(QStringLiteral("type.mgk")));
    if (!file.open(QIODevice::WriteOnly) || file.write(map) != map.size())
        return;
    // Closing flushes what is still buffered, so the map is complete on disk before the variable
    // points to its folder.
    file.close();
    QByteArray path = QFile::encodeName(config.path());
    // A path set from outside is kept, but behind our folder, since the folders are searched in
    // order.
    if (const char *before = std::getenv("MAGICK_CONFIGURE_PATH"); before && *before)
        path += ':' + QByteArray(before);
    ::setenv("MAGICK_CONFIGURE_PATH", path.constData(), 1);
}

// Windows-1251 from 0x80 up; the letters from 0xC0 are U+0410 on.
QString fromWindows1251(const QByteArray &bytes)
{
    static const char16_t high[64] = {
        0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409,
        0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0,
        0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB,
        0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6,
        0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};
    QString text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const uchar b = uchar(c);
        // Three ranges: ASCII as it is, 0x80 to 0xBF through the table, the rest by distance. 0xE0
        // gives 0x0410 + 0x20 = U+0430.
        text += b < 0x80 ? QChar(b) : b < 0xC0 ? QChar(high[b - 0x80]) : QChar(0x0410 + b - 0xC0);
    }
    return text;
}

// The WMF with the text of its text records in UTF-8, which the renderer
// takes; the records hold it in the code page of the font's character set.
QByteArray wmfTextToUtf8(const QByteArray &data)
{
    // Reads 0 beyond the end, so the header and parameter reads below need no bounds check of
    // their own.
    const auto u16 = [&](qsizetype at) {
        return at + 2 <= data.size() ? quint16(uchar(data[at]) | uchar(data[at + 1]) << 8) : 0;
    };
    const auto u32 = [&](qsizetype at) { return quint32(u16(at)) | quint32(u16(at + 2)) << 16; };
    // A placeable file has 22 bytes before the standard header, whose second word is that header's
    // length in words. With 9 words the first record begins at 22 + 18 = 40.
    const qsizetype start = data.startsWith("\xD7\xCD\xC6\x9A") ? 22 : 0;
    const qsizetype first = start + qsizetype(u16(start + 2)) * 2;
    // A header of no length, or one longer than the data, leaves the file as it came.
    if (first <= start || first > data.size())
        return data;
    QByteArray out = data.left(first);
    QList<int> charsets; // by object slot; -1 not a font, -2 free
    int charset = 1;     // the system's, until a font is chosen
    quint32 largest = 0;
    bool changed = false;
    qsizetype at = first;
    while (at + 6 <= data.size()) {
        // Record sizes count 16-bit words and include the size and function fields, hence the
        // least of 6 bytes. A size that does not fit gives up the whole rewrite and returns the
        // original, not half of a new file.
        const qsizetype size = qsizetype(u32(at)) * 2;
        if (size < 6 || at + size > data.size())
            return data;
        const quint16 function = u16(at + 4);
        QByteArray record = data.mid(at, size);
        const qsizetype p = at + 6; // parameters
        // A new object goes into the lowest free slot, else into a new one, and later records name
        // it by that number. After a font, a pen and the deletion of slot 0, a brush lands in slot
        // 0 again.
        const auto take = [&](int kind) {
            const qsizetype free = charsets.indexOf(-2);
            if (free >= 0)
                charsets[free] = kind;
            else
                charsets.append(kind);
        };
        switch (function) {
        case 0x02FB: // CREATEFONTINDIRECT
            // The font's character set is the byte at 13 of its parameters, after five words and
            // three flag bytes. A record too short to hold them counts as the system's set.
            take(size >= 6 + 18 ? uchar(data[p + 13]) : 1);
            break;
        case 0x00F7:
        case 0x01F9:
        case 0x02FA:
        case 0x02FC:
        case 0x06FF:
        case 0x0142:
            // These create objects other than fonts. They must still take a slot, or the numbers
            // of the fonts after them would no longer match.
            take(-1);
            break;
        case 0x01F0: // DELETEOBJECT
            if (u16(p) < charsets.size())
                charsets[u16(p)] = -2;
            break;
        case 0x012D: // SELECTOBJECT
            // Choosing a pen or brush leaves the character set alone, as the chosen font stays in
            // force.
            if (u16(p) < charsets.size() && charsets[u16(p)] >= 0)
                charset = charsets[u16(p)];
            break;
        case 0x0521:   // TEXTOUT: count, text, y, x
        case 0x0A32: { // EXTTEXTOUT: y, x, count, options, [rectangle], text, [advances]
            const bool ext = function == 0x0A32;
            const int count = ext ? u16(p + 4) : u16(p);
            // The rectangle of 8 bytes is there only when one of two option bits is set, so the
            // text starts 8 or 16 bytes into the parameters.
            const qsizetype text = ext ? p + 8 + ((u16(p + 6) & 0x0006) ? 8 : 0) : p + 2;
            // The record is kept as it is when its text is empty, runs past its end, or is in a
            // symbol font, whose bytes are not letters of a code page.
            if (count <= 0 || text + count > at + size || charset == 2 /* symbols */)
                break;
            const QByteArray bytes = data.mid(text, count);
            const QByteArray utf8 = (charset == 204 || charset == 1 ? fromWindows1251(bytes)
                                                                    : QString::fromLatin1(bytes))
                                        .toUtf8();
            // Plain ASCII is the same in UTF-8, so such a record keeps its bytes, its advances
            // included.
            if (utf8 == bytes)
                break;
            // Records are whole words, so odd text gets a zero byte behind it. The count written
            // below is that of the text without the padding.
            QByteArray padded = utf8;
            if (padded.size() % 2)
                padded += '\0';
            // The size and function fields are copied to keep the layout; the size among them is
            // overwritten once the new length is known.
            QByteArray rebuilt = data.mid(at, 6);
            if (ext) {
                // Advances were per byte of the old text; the renderer measures by itself.
                rebuilt += data.mid(p, 4);
                rebuilt += char(utf8.size() & 0xFF);
                rebuilt += char(utf8.size() >> 8);
                // The options and, where present, the rectangle: 2 or 10 bytes between the count
                // and the text.
                rebuilt += data.mid(p + 6, text - p - 6);
                rebuilt += padded;
            } else {
                rebuilt += char(utf8.size() & 0xFF);
                rebuilt += char(utf8.size() >> 8);
                rebuilt += padded;
                // In TEXTOUT the position, y and x, follows the text. Its old place counts the
                // padding byte of an odd text, which count leaves out.
                rebuilt += data.mid(text + count + (count % 2), 4);
            }
            const quint32 words = quint32(rebuilt.size() / 2);
            for (int i = 0; i < 4; ++i)
                rebuilt[i] = char(words >> (8 * i));
            record = rebuilt;
            changed = true;
            break;
        }
        default:
            break;
        }
        // Tracked for unchanged records too, as the header states the largest record of the whole
        // file.
        largest = qMax(largest, quint32(record.size() / 2));
        out += record;
        at += size;
        // Function 0 ends the metafile; what lies behind it does not go into the rewritten copy.
        if (function == 0)
            break;
    }
    if (!changed)
        return data;
    // The standard header states the file's length at 6 and its largest record at 12, both in
    // words. The placeable header before it is not counted, hence the subtraction of start.
    const quint32 words = quint32((out.size() - start) / 2);
    for (int i = 0; i < 4; ++i) {
        out[start + 6 + i] = char(words >> (8 * i));
        out[start + 12 + i] = char(largest >> (8 * i));
    }
    return out;
}

// Turns an image stored in another corner order the right way up.
void orient(Magick::Image &image)
{
    switch (image.orientation()) {
    case Magick::TopRightOrientation:
        image.flop();
        break;
    case Magick::BottomRightOrientation:
        image.rotate(180);
        break;
    case Magick::BottomLeftOrientation:
        image.flip();
        break;
    case Magick::LeftTopOrientation:
        // With h rows, the quarter turn clockwise takes pixel x, y to h-1-y, x and the mirroring
        // takes that to y, x: rows and columns change places. Mirroring first would give the other
        // diagonal.
        image.rotate(90);
        image.flop();
        break;
    case Magick::RightTopOrientation:
        image.rotate(90);
        break;
    case Magick::RightBottomOrientation:
        image.rotate(270);
        image.flop();
        break;
    case Magick::LeftBottomOrientation:
        image.rotate(270);
        break;
    default:
        return;
    }
    // Marked as upright, so that a later look at the orientation does not turn the picture twice.
    image.orientation(Magick::TopLeftOrientation);
}

} // namespace

void MagickPictureDecoder::prepare()
{
    // Callers on other threads wait here until the first has finished. The font map comes before
    // the start of the library, which has to find the changed path in the environment.
    static std::once_flag initialized;
    std::call_once(initialized, [] {
        mapFonts();
        Magick::InitializeMagick(nullptr);
    });
}

DecodedPicture MagickPictureDecoder::decode(const QByteArray &data, PictureFormat format,
                                            const PictureRequest &request)
{
    prepare();
    const CNumericLocale numbers;

    // The library holds every pixel of the whole picture in its own format.
    const qint64 bytesPerPixel = qint64(sizeof(Magick::PixelPacket)) + 4;
    DecodedPicture result;
    result.kind = DecodedPicture::Picture;
    try {
        const QByteArray bytes = format == PictureFormat::Wmf ? wmfTextToUtf8(data) : data;
        const Magick::Blob blob(bytes.constData(), size_t(bytes.size()));
        Magick::Image image;
        image.magick(magickName(format));
        if (format == PictureFormat::Wmf) {
            // A vector picture is drawn straight at the size it is shown.
            const QSize own = placeableWmfSize(data);
            // A WMF without the placeable header, or with zero units to the inch, has no size to
            // draw it at and is refused.
            if (!own.isValid())
                return DecodedPicture::failed(PictureFailure::UnknownKind);
            result.fullSize = own;
            const QSize target = PictureTargetSize(own, request.box, request.memoryLimit);
            const double dpi = 96.0 * target.width() / own.width();
            // Checked before the read allocates anything. A drawn picture may take twice the
            // memory limit, where the formats below must stay within it once.
            if (qint64(target.width()) * target.height() * bytesPerPixel > request.memoryLimit * 2)
                return DecodedPicture::failed(PictureFailure::TooLarge,
                                              QSize(own.width(), own.height()));
            // Rounded up, so the drawing does not fall short for want of density and the resize
            // below takes off the surplus. A width of 700 shown at 500 needs 68.57 dpi and is
            // drawn at 69. It has to be set before read(), which draws.
            image.density(Magick::Geometry(unsigned(std::ceil(dpi)), unsigned(std::ceil(dpi))));
            image.read(blob);
        } else {
            // Learns the size without decoding the pixels, so a picture over the budget is refused
            // before its memory is taken.
            image.ping(blob);
            result.fullSize = QSize(int(image.columns()), int(image.rows()));
            if (result.fullSize.isEmpty())
                return DecodedPicture::failed(PictureFailure::Corrupt);
            if (qint64(image.columns()) * image.rows() * bytesPerPixel > request.memoryLimit)
                return DecodedPicture::failed(PictureFailure::TooLarge, result.fullSize);
            // A fresh image carries nothing over from the ping, and so needs its format named
            // again.
            image = Magick::Image();
            image.magick(magickName(format));
            image.read(blob);
            orient(image);
        }
        const QSize target = PictureTargetSize(result.fullSize, request.box, request.memoryLimit);
        // A picture already at its target size is not resampled.
        if (QSize(int(image.columns()), int(image.rows())) != target) {
            Magick::Geometry geometry(unsigned(target.width()), unsigned(target.height()));
            // Makes the library take the width and height exactly as given. Otherwise it would
            // keep the proportions and could end a pixel off the target.
            geometry.aspect(true);
            image.filterType(Magick::TriangleFilter);
            image.resize(geometry);
        }
        QImage pixels(int(image.columns()), int(image.rows()), QImage::Format_RGBA8888);
        if (pixels.isNull())
            return DecodedPicture::failed(PictureFailure::TooLarge, result.fullSize);
        // Four bytes a pixel leave no padding at the end of a QImage row, so the library can fill
        // the buffer in one go.
        image.write(0, 0, image.columns(), image.rows(), "RGBA", Magick::CharPixel, pixels.bits());
        // Only a picture with an alpha channel gets a format that has one.
        pixels.convertTo(image.matte() ? QImage::Format_ARGB32_Premultiplied
                                       : QImage::Format_RGB32);
        result.image = std::move(pixels);
    } catch (const Magick::Warning &) {
        // A damaged file mostly shows as a warning with half a picture.
        return DecodedPicture::failed(PictureFailure::Corrupt);
    } catch (const std::exception &) {
        // The library's errors derive from std::exception, as does a failed allocation, so both
        // end here and none leaves decode().
        return DecodedPicture::failed(PictureFailure::Corrupt);
    }
    return result;
}
