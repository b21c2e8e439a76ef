/*
 * Gathers what a file says of its picture, without decoding the pixels: format name, size as
 * shown, camera, exposure, time and place. The work goes through read(), to which readFile() and
 * readBytes() only supply a function that fetches bytes. It finds the format, lets a walker for
 * JPEG, PNG or TIFF fill the facts and an ExifLayout, then looks into the XMP packet for a lens. A
 * size still unknown is sought in the header's fields and then through Qt's readers, and the
 * orientation is applied to it last. Reads pass through Bytes, which answers with nothing when a
 * range is not wholly there.
 */
#include "PictureFactsReader.h"

#include "PictureDecode.h"
#include "PictureFormat.h"

#include <QBuffer>
#include <QImageReader>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <cerrno>
#include <cmath>
#include <unistd.h>

namespace PictureFactsReader {

namespace {

// The most one value of an EXIF entry may hold: a camera writes a few dozen bytes.
constexpr qint64 MaxValueBytes = 64 << 10;
// Segments of a JPEG file before its pixels, chunks of a PNG file.
constexpr int MaxSegments = 4096;
// Far more than for JPEG, as the walk goes on past the pixel chunks, of which a large PNG may have
// thousands, to metadata behind them.
constexpr int MaxChunks = 65536;
// An EXIF or XMP block in a PNG chunk, which has no 64 KB bound as JPEG's have.
constexpr qint64 MaxBlockBytes = 4 << 20;
// The start of a file Qt's readers are shown to learn its size.
constexpr qint64 SizeProbeBytes = 1 << 20;

// A window onto a file's bytes (or a block inside it); every read is checked
// against its size.
class Bytes
{
public:
    // base is where the window starts in the source, and the offsets given to the methods count
    // from there.
    Bytes(const ReadAt &read, qint64 base, qint64 size) : m_read(read), m_base(base), m_size(size)
    {}

    // The window's length as declared when it was made; the source may still deliver less.
    qint64 size() const { return m_size; }

    // length bytes at offset, or none when they are not all there.
    QByteArray at(qint64 offset, qint64 length) const
    {
        // The length is compared with what is left instead of being added to the offset, so huge
        // values cannot overflow. A length of 0 gives the same empty answer as a failure.
        if (offset < 0 || length <= 0 || offset > m_size || length > m_size - offset)
            return {};
        QByteArray out(length, Qt::Uninitialized);
        // A short read counts as no read, so callers never see bytes that were not filled.
        if (m_read(m_base + offset, out.data(), length) != length)
            return {};
        return out;
    }

    // Up to length bytes at offset, fewer at the end.
    QByteArray upTo(qint64 offset, qint64 length) const
    {
        // Cuts the length to what remains: asked for 100 bytes at 950 of 1000, it returns 50.
        return offset >= 0 && offset < m_size ? at(offset, qMin(length, m_size - offset))
                                              : QByteArray();
    }

    // Both values are clamped, so a length that a file declares too large is cut at the window's
    // end. window(90, 50) of 100 bytes is the last 10.
    Bytes window(qint64 offset, qint64 length) const
    {
        offset = qBound<qint64>(0, offset, m_size);
        return Bytes(m_read, m_base + offset, qBound<qint64>(0, length, m_size - offset));
    }

private:
    // Held by value, so a window can outlive the Bytes it was cut from. Whatever the function
    // itself refers to must still be alive.
    ReadAt m_read;
    qint64 m_base;
    qint64 m_size;
};

// The byte at, 0 beyond the end.
char byteAt(const QByteArray &data, qsizetype at)
{
    // Returns 0 outside the data, so callers can look at a field that may be cut off without
    // checking first.
    return at >= 0 && at < data.size() ? data[at] : '\0';
}

// Bytes beyond the end count as 0, so a field cut short still gives a number; callers who must
// know the difference check the size first.
quint32 bigEndian(const QByteArray &data, qsizetype at, int bytes)
{
    quint32 value = 0;
    for (int i = 0; i < bytes; ++i)
        value = value << 8 | (at + i < data.size() ? uchar(data[at + i]) : 0);
    return value;
}

// Makes a line fit to show out of raw bytes from a file. The value ends at its first zero byte,
// and no more than 256 bytes of it are used.
QString text(QByteArray bytes)
{
    const qsizetype end = bytes.indexOf('\0');
    if (end >= 0)
        bytes.truncate(end);
    bytes = bytes.left(256).trimmed();
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString decoded = utf8(bytes);
    // Old cameras wrote their own code page: shown as Latin-1 rather than lost.
    if (utf8.hasError())
        decoded = QString::fromLatin1(bytes);
    // No line breaks or controls from a file into the panel.
    for (QChar &c : decoded)
        if (c.category() == QChar::Other_Control)
            c = u' ';
    // Runs of blanks, also those just made from controls, shrink to one.
    return decoded.simplified();
}

// The numbers 1 to 4 mean latitude and longitude in a GPS directory only, which is why wanted()
// asks for the directory as well as the tag.
enum Tag : quint16
{
    ImageWidth = 0x0100,
    ImageLength = 0x0101,
    Make = 0x010F,
    Model = 0x0110,
    Orientation = 0x0112,
    ExifPointer = 0x8769,
    GpsPointer = 0x8825,
    ExposureTime = 0x829A,
    FNumber = 0x829D,
    IsoSpeed = 0x8827, // PhotographicSensitivity since EXIF 2.3
    DateTimeOriginal = 0x9003,
    DateTimeDigitized = 0x9004,
    FocalLength = 0x920A,
    LensModel = 0xA434,
    XmpPacket = 0x02BC,
    GpsLatitudeRef = 1,
    GpsLatitude = 2,
    GpsLongitudeRef = 3,
    GpsLongitude = 4,
};

// The value types that are read here. One not listed has size 0 in typeSize(), which makes
// values() return nothing and the entry is passed over.
enum Type : quint16
{
    Byte = 1,
    Ascii = 2,
    Short = 3,
    Long = 4,
    Rational = 5,
    Undefined = 7,
    SignedLong = 9,
    SignedRational = 10,
};

int typeSize(quint16 type)
{
    switch (type) {
    case Byte:
    case Ascii:
    case Undefined:
        return 1;
    case Short:
        return 2;
    case Long:
    case SignedLong:
        return 4;
    case Rational:
    case SignedRational:
        return 8;
    default:
        return 0; // of no use here
    }
}

// One 12-byte entry of a directory. The values stay in the block's own byte order until number()
// or rational() reads them.
struct Entry
{
    quint16 tag = 0;
    quint16 type = 0;
    quint32 count = 0;
    QByteArray values; // all of them, or none when they could not be read
};

// What EXIF says of the picture itself, beyond PictureFacts.
struct ExifLayout
{
    QSize size; // a TIFF file's first directory's
    // 1 means shown as stored. The value is taken as the file gives it; read() acts on 5 to 8
    // only.
    int orientation = 1;
    QByteArray xmp;
};

// The EXIF block's directories: a TIFF structure whose offsets count from its
// byte-order mark.
class ExifParser
{
public:
    // Both pointers stay the caller's and must live until run() is done. Facts already filled in
    // are mostly kept.
    ExifParser(const Bytes &block, PictureFacts *facts, ExifLayout *layout)
        : m_block(block), m_facts(facts), m_layout(layout)
    {}

    void run()
    {
        // The byte order mark fills the first two bytes and the offset of the first directory the
        // last four. A block under 8 bytes gives an empty header, which matches neither order, and
        // nothing is read.
        const QByteArray header = m_block.at(0, 8);
        if (header.startsWith("MM\0*"))
            m_motorola = true;
        else if (!header.startsWith(QByteArray("II*\0", 4)))
            return; // BigTIFF and the rest carry no camera's EXIF
        quint32 next = u32(header, 4);
        // The main chain; each directory points to its next one.
        for (bool first = true; next != 0; first = false)
            next = readDirectory(next, first ? Directory::First : Directory::Later);
    }

private:
    // Decides which tags count and whether a directory may lead on to others.
    enum class Directory
    {
        First, // the picture's own (in a TIFF file, the first page)
        Later, // the chain's others: a thumbnail, more pages
        Exif,
        Gps,
    };

    // Returned as 32 bits unsigned, so that u32() can shift it by 16 without overflow. The bytes
    // 01 02 are 258 in Motorola order and 513 in the other.
    quint32 u16(const QByteArray &data, qsizetype at) const
    {
        return m_motorola
                   ? bigEndian(data, at, 2)
                   : quint32(uchar(byteAt(data, at))) | quint32(uchar(byteAt(data, at + 1))) << 8;
    }

    quint32 u32(const QByteArray &data, qsizetype at) const
    {
        if (m_motorola)
            return bigEndian(data, at, 4);
        return u16(data, at) | u16(data, at + 2) << 16;
    }

    // The offset of the directory that follows, 0 at the end or when this
    // one cannot be read.
    quint32 readDirectory(quint32 offset, Directory kind)
    {
        // Each once, and only so many: a chain that loops back, or a file of
        // endless directories, ends here.
        if (m_visited.contains(offset) || m_visited.size() >= MaxExifDirectories)
            return 0;
        // Entered before its contents are read, so a directory that points to itself is already
        // known when its pointer is followed.
        m_visited.insert(offset);
        const quint32 count = u16(m_block.at(offset, 2), 0);
        if (count == 0 || count > quint32(MaxExifEntries))
            return 0;
        // Fetched in one read, all or nothing, so a directory cut short is dropped as a whole.
        // With offset 8 and 10 entries they fill bytes 10 to 129, and the offset of the next
        // directory stands at 130.
        const QByteArray entries = m_block.at(qint64(offset) + 2, qint64(count) * 12);
        if (entries.isEmpty())
            return 0;
        // EXIF pointers in the first list, GPS ones in the second. They are followed only after
        // the loop, so this directory's own values come before those it points to, where the first
        // one found is kept.
        std::vector<quint32> pointers[2];
        for (quint32 i = 0; i < count; ++i) {
            const qsizetype at = qsizetype(i) * 12;
            Entry entry;
            entry.tag = quint16(u16(entries, at));
            entry.type = quint16(u16(entries, at + 2));
            entry.count = u32(entries, at + 4);
            // Skipped before its values are fetched, so maker notes and other large entries cost
            // no read.
            if (!wanted(entry.tag, kind))
                continue;
            entry.values = values(entry, entries.mid(at + 8, 4));
            if (entry.values.isEmpty())
                continue;
            if (kind == Directory::Gps)
                takeGps(entry);
            else if (entry.tag == ExifPointer && kind != Directory::Exif)
                pointers[0].push_back(number(entry, 0));
            else if (entry.tag == GpsPointer && kind != Directory::Exif)
                pointers[1].push_back(number(entry, 0));
            else
                take(entry, kind);
        }
        // Pointers are gathered only in directories of the main chain, so these calls go one level
        // deep and no further, whatever the file says.
        for (const quint32 pointer : pointers[0])
            readDirectory(pointer, Directory::Exif);
        for (const quint32 pointer : pointers[1])
            readDirectory(pointer, Directory::Gps);
        // Only now, because the letter for north or south need not be read before the number it
        // belongs to.
        if (kind == Directory::Gps)
            finishGps();
        // The last one may end without the word that says so.
        return kind == Directory::First || kind == Directory::Later
                   ? u32(m_block.at(qint64(offset) + 2 + qint64(count) * 12, 4), 0)
                   : 0;
    }

    static bool wanted(quint16 tag, Directory kind)
    {
        if (kind == Directory::Gps)
            return tag >= GpsLatitudeRef && tag <= GpsLongitude;
        // Size, orientation and XMP count in the first directory only, since a later one describes
        // a thumbnail or another page. The camera's tags are accepted in any directory but the GPS
        // one.
        switch (tag) {
        case ImageWidth:
        case ImageLength:
        case Orientation:
        case XmpPacket:
            return kind == Directory::First;
        case Make:
        case Model:
        case ExifPointer:
        case GpsPointer:
        case ExposureTime:
        case FNumber:
        case IsoSpeed:
        case DateTimeOriginal:
        case DateTimeDigitized:
        case FocalLength:
        case LensModel:
            return true;
        default:
            return false;
        }
    }

    // Every value of entry, whose value field is field: there when they fit
    // in four bytes, else at the offset it holds.
    QByteArray values(const Entry &entry, const QByteArray &field) const
    {
        // Reckoned in 64 bits: 8 bytes times the largest 32-bit count still fits. An unknown type
        // or a count of 0 gives 0 and so no values.
        const qint64 bytes = qint64(typeSize(entry.type)) * entry.count;
        if (bytes == 0 || bytes > MaxValueBytes)
            return {};
        // Short values stand at the front of the field in either byte order.
        if (bytes <= 4)
            return field.left(bytes);
        // The offset counts from the byte order mark, where m_block begins. at() refuses one that
        // leads outside.
        return m_block.at(u32(field, 0), bytes);
    }

    // The whole number at index, or 0 beyond the count or for text and fractions. Callers for whom
    // 0 is no valid value need no other sign of failure.
    quint32 number(const Entry &entry, quint32 index) const
    {
        if (index >= entry.count)
            return 0;
        switch (entry.type) {
        case Byte:
        case Undefined:
            return uchar(byteAt(entry.values, index));
        case Short:
            return u16(entry.values, qsizetype(index) * 2);
        case Long:
            return u32(entry.values, qsizetype(index) * 4);
        default:
            return 0;
        }
    }

    // A numerator and a denominator of 4 bytes each, so value 2 starts at byte 16. 1 over 250
    // gives 0.004, and a zero denominator gives nothing.
    std::optional<double> rational(const Entry &entry, quint32 index) const
    {
        if (index >= entry.count || (entry.type != Rational && entry.type != SignedRational))
            return std::nullopt;
        const quint32 top = u32(entry.values, qsizetype(index) * 8);
        const quint32 bottom = u32(entry.values, qsizetype(index) * 8 + 4);
        if (bottom == 0)
            return std::nullopt;
        if (entry.type == SignedRational)
            return double(qint32(top)) / double(qint32(bottom));
        return double(top) / double(bottom);
    }

    // Exposure, aperture and focal length mean something only above zero. A 0 written for an
    // unknown value thus leaves the fact unset and open to a later directory.
    static std::optional<double> positive(std::optional<double> value)
    {
        if (value && std::isfinite(*value) && *value > 0)
            return value;
        return std::nullopt;
    }

    // A fact once set is kept, apart from the time taken, so the first directory that has it wins.
    // The layout's values are overwritten, but come from the first directory only.
    void take(const Entry &entry, Directory kind)
    {
        PictureFacts &facts = *m_facts;
        switch (entry.tag) {
        case ImageWidth:
            // The file's 32-bit number is held to what the int in QSize can carry.
            m_layout->size.setWidth(int(qMin<quint32>(number(entry, 0), INT_MAX)));
            break;
        case ImageLength:
            m_layout->size.setHeight(int(qMin<quint32>(number(entry, 0), INT_MAX)));
            break;
        case Orientation:
            m_layout->orientation = int(number(entry, 0));
            break;
        case XmpPacket:
            // Taken as raw bytes; a packet under another type is passed over.
            if (entry.type == Byte || entry.type == Undefined)
                m_layout->xmp = entry.values;
            break;
        case Make:
            if (facts.cameraMake.isEmpty() && entry.type == Ascii)
                facts.cameraMake = text(entry.values);
            break;
        case Model:
            if (facts.cameraModel.isEmpty() && entry.type == Ascii)
                facts.cameraModel = text(entry.values);
            break;
        case LensModel:
            if (facts.lens.isEmpty() && entry.type == Ascii)
                facts.lens = text(entry.values);
            break;
        case ExposureTime:
            if (!facts.exposure)
                facts.exposure = positive(rational(entry, 0));
            break;
        case FNumber:
            if (!facts.fNumber)
                facts.fNumber = positive(rational(entry, 0));
            break;
        case FocalLength:
            if (!facts.focalLength)
                facts.focalLength = positive(rational(entry, 0));
            break;
        case IsoSpeed:
            // A sensitivity of 0 counts as not given. Where the entry holds several values, the
            // first one is used.
            if (!facts.iso && number(entry, 0) > 0)
                facts.iso = int(qMin<quint32>(number(entry, 0), INT_MAX));
            break;
        case DateTimeOriginal:
        case DateTimeDigitized:
            // The time of digitizing only fills a gap, while the original time replaces it, so the
            // result does not depend on which comes first. A later directory's dates are left out.
            if (entry.type == Ascii && (!facts.taken || entry.tag == DateTimeOriginal) &&
                kind != Directory::Later) {
                // As the camera's clock read: no zone is known, so none
                // is applied (a local time would shift in a DST change).
                const QString read = text(entry.values);
                // In "2021:05:04 10:20:30" the date is the first 10 characters and the time the 8
                // from position 11. If either does not parse, the time found earlier stays.
                const QDate date = QDate::fromString(read.left(10), QStringLiteral("yyyy:MM:dd"));
                const QTime time = QTime::fromString(read.mid(11, 8), QStringLiteral("HH:mm:ss"));
                if (date.isValid() && time.isValid())
                    facts.taken = QDateTime(date, time, Qt::UTC);
            }
            break;
        default:
            break;
        }
    }

    void takeGps(const Entry &entry)
    {
        switch (entry.tag) {
        case GpsLatitudeRef:
        case GpsLongitudeRef: {
            // S and W make the coordinate negative. Any other letter, or an entry that is not
            // text, leaves it positive, as does a missing one.
            const char ref = entry.type == Ascii ? byteAt(entry.values, 0) : 0;
            (entry.tag == GpsLatitudeRef ? m_latitudeSign : m_longitudeSign) =
                ref == 'S' || ref == 'W' ? -1 : 1;
            break;
        }
        case GpsLatitude:
        case GpsLongitude: {
            // Degrees, minutes and seconds are three fractions: 52, 30 and 36 give 52 + 0.5 + 0.01
            // = 52.51. If one of them is missing or has a zero denominator, the coordinate stays
            // unset.
            const auto degrees = rational(entry, 0), minutes = rational(entry, 1),
                       seconds = rational(entry, 2);
            if (degrees && minutes && seconds)
                (entry.tag == GpsLatitude ? m_latitude : m_longitude) =
                    *degrees + *minutes / 60 + *seconds / 3600;
            break;
        }
        default:
            break;
        }
    }

    void finishGps()
    {
        // Half a position is of no use, and one already in the facts is kept.
        if (!m_latitude || !m_longitude || m_facts->gps)
            return;
        const double latitude = *m_latitude * m_latitudeSign;
        const double longitude = *m_longitude * m_longitudeSign;
        // Values off the globe are dropped, not clamped to a place the picture was not taken at.
        // In the point, x is the latitude and y the longitude.
        if (std::isfinite(latitude) && std::isfinite(longitude) && std::abs(latitude) <= 90 &&
            std::abs(longitude) <= 180)
            m_facts->gps = QPointF(latitude, longitude);
    }

    const Bytes m_block;
    PictureFacts *m_facts;
    ExifLayout *m_layout;
    // Set once in run() from the byte order mark; u16() and u32() go by it for the rest of the
    // block.
    bool m_motorola = false;
    // Offsets of the directories begun so far, of whichever kind, so one reached by two pointers
    // is read only once. Its size also bounds the number of directories.
    QSet<quint32> m_visited;
    // Kept without their signs until finishGps() joins the two.
    std::optional<double> m_latitude, m_longitude;
    int m_latitudeSign = 1, m_longitudeSign = 1;
};

// The mark has to be cut off, not just skipped in reading: offsets count from the TIFF header, and
// with the mark left in they would lead 6 bytes astray.
void readExifAt(const Bytes &block, PictureFacts *facts, ExifLayout *layout)
{
    // A PNG eXIf chunk sometimes keeps JPEG's "Exif" mark.
    const qint64 skipped = block.at(0, 6) == QByteArray("Exif\0\0", 6) ? 6 : 0;
    ExifParser(block.window(skipped, block.size() - skipped), facts, layout).run();
}

// The lengths are spelled out because both marks contain zero bytes, at which a plain C string
// would end.
const QByteArray ExifMark("Exif\0\0", 6);
const QByteArray XmpMark("http://ns.adobe.com/xap/1.0/\0", 29);

// JPEG: its segments up to the pixels; the first EXIF and XMP ones, and the
// frame's size.
void readJpeg(const Bytes &file, PictureFacts *facts, ExifLayout *layout, QSize *size)
{
    // Behind the two bytes that open a JPEG file.
    qint64 at = 2;
    bool exifRead = false;
    // Fill bytes and markers without a length use up rounds as well, so a long run of 0xFF ends
    // the walk too.
    for (int segment = 0; segment < MaxSegments; ++segment) {
        const QByteArray head = file.at(at, 4);
        // Each segment has to begin with 0xFF. Anything else means the walk has lost its place,
        // and what was found so far stands.
        if (head.size() < 4 || uchar(head[0]) != 0xFF)
            return;
        const uchar marker = uchar(head[1]);
        if (marker == 0xFF) { // fill
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) { // no length
            at += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) // the end, or the pixels
            return;
        // The length counts its own two bytes but not the marker's. A length of 16 means 14 bytes
        // of content, and the next segment is 18 further on.
        const qint64 length = bigEndian(head, 2, 2);
        if (length < 2)
            return;
        // The frame headers lie between 0xC0 and 0xCF, but three markers in that range are
        // something else, and reading a size from them would give nonsense.
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && !size->isValid()) {
            // One byte of sample precision, then the height, then the width, so the width is read
            // at 3 and the height at 1.
            const QByteArray fields = file.at(at + 4, 5);
            if (fields.size() == 5)
                *size = QSize(int(bigEndian(fields, 3, 2)), int(bigEndian(fields, 1, 2)));
        } else if (marker == 0xE1) {
            // Only as much as the longer mark is read, since EXIF and XMP share this marker. A
            // segment shorter than that can still be EXIF.
            const QByteArray mark = file.at(at + 4, qMin<qint64>(length - 2, XmpMark.size()));
            if (!exifRead && mark.startsWith(ExifMark)) {
                exifRead = true;
                // 4 bytes of marker and length and 6 of mark lie before the TIFF header. A length
                // of 1000 therefore leaves a block of 992 bytes.
                ExifParser(file.window(at + 10, length - 8), facts, layout).run();
            } else if (layout->xmp.isEmpty() && mark == XmpMark) {
                layout->xmp = file.at(at + 4 + XmpMark.size(), length - 2 - XmpMark.size());
            }
        }
        at += 2 + length;
    }
}

// PNG: its chunks; the header's size, eXIf, and XMP in an uncompressed iTXt.
void readPng(const Bytes &file, PictureFacts *facts, ExifLayout *layout, QSize *size)
{
    // Behind the 8-byte signature.
    qint64 at = 8;
    for (int chunk = 0; chunk < MaxChunks; ++chunk) {
        const QByteArray head = file.at(at, 8);
        if (head.size() < 8)
            return;
        const qint64 length = bigEndian(head, 0, 4);
        const QByteArray type = head.mid(4, 4);
        // The format allows no chunk length above this, so a larger one marks a damaged file. The
        // end chunk stops the walk before its round limit.
        if (length > 0x7FFFFFFF || type == "IEND")
            return;
        if (type == "IHDR" && length >= 8) {
            const QByteArray fields = file.at(at + 8, 8);
            const quint32 width = bigEndian(fields, 0, 4), height = bigEndian(fields, 4, 4);
            // Zero, also from a header that could not be read, or a side beyond an int leaves the
            // size unset, and read() tries its other ways.
            if (width > 0 && height > 0 && width <= INT_MAX && height <= INT_MAX)
                *size = QSize(int(width), int(height));
        } else if (type == "eXIf" && length <= MaxBlockBytes) {
            readExifAt(file.window(at + 8, length), facts, layout);
        } else if (type == "iTXt" && layout->xmp.isEmpty() && length <= MaxBlockBytes) {
            const QByteArray keyword("XML:com.adobe.xmp\0", 18);
            const QByteArray data = file.at(at + 8, length);
            // Keyword, compression flag 0, method, then language and
            // translated keyword, each ended by a zero.
            if (data.startsWith(keyword) && byteAt(data, 18) == 0) {
                // The flag is at 18 and the method at 19, so the language starts at 20. With
                // language and translated keyword both empty, their zeros are at 20 and 21 and the
                // text begins at 22.
                qsizetype text = data.indexOf('\0', 20);
                if (text >= 0)
                    text = data.indexOf('\0', text + 1);
                if (text >= 0)
                    layout->xmp = data.mid(text + 1);
            }
        }
        // Length, type and checksum take 4 bytes each around the data. The 13 bytes of a PNG
        // header chunk move the position from 8 to 33.
        at += 12 + length;
    }
}

// Formats with no reader of Qt's: their headers' fields.
QSize headerSize(const char *format, const QByteArray &head)
{
    // Low byte first, with bytes beyond the head read as 0. A cut header thus gives a small or
    // empty size rather than a read outside the data.
    const auto le = [&head](qsizetype at, int bytes) {
        quint32 value = 0;
        for (int i = bytes - 1; i >= 0; --i)
            value = value << 8 | uchar(byteAt(head, at + i));
        return value;
    };
    const QByteArray name(format);
    if (name == "TGA")
        return QSize(int(le(12, 2)), int(le(14, 2)));
    // The corners are inclusive: 0 to 639 is 640 pixels. Corners in the wrong order give an empty
    // size, which read() treats as unknown.
    if (name == "PCX")
        return QSize(int(le(8, 2)) - int(le(4, 2)) + 1, int(le(10, 2)) - int(le(6, 2)) + 1);
    if (name == "BMP" && head.startsWith("BM")) { // rows may run top down: a negative height
        // The old header of 12 bytes holds its sides in 16 bits each, later ones in 32 bits, with
        // the height therefore 4 bytes behind the width.
        if (le(14, 4) == 12)
            return QSize(int(le(18, 2)), int(le(20, 2)));
        return QSize(qAbs(qint32(le(18, 4))), qAbs(qint32(le(22, 4))));
    }
    if (name == "ICO") { // the largest of its pictures is shown; 0 stands for 256
        QSize largest;
        // Entries of 16 bytes follow the 6-byte header. The loop ends at the declared count or at
        // the last entry wholly within the head.
        for (int i = 0; i < int(le(4, 2)) && 6 + 16 * (i + 1) <= head.size(); ++i) {
            const int width = int(le(6 + 16 * i, 1)), height = int(le(7 + 16 * i, 1));
            const QSize entry(width ? width : 256, height ? height : 256);
            // largest starts at -1 by -1; with its height raised to 0 its area is 0, so the first
            // entry always replaces it. Of equal ones the first stays.
            if (qint64(entry.width()) * entry.height() >
                qint64(largest.width()) * qMax(0, largest.height()))
                largest = entry;
        }
        return largest;
    }
    if (name == "WMF" && le(0, 4) == 0x9AC6CDD7 && le(14, 2) != 0) {
        // Its frame in units of which `inch` make an inch, at 96 dpi as shown.
        const auto s16 = [&le](qsizetype at) { return int(qint16(le(at, 2))); };
        // Has to stay in step with placeableWmfSize in MagickPictureDecoder.cpp, which sizes the
        // decoded picture from the same fields. A frame 5000 wide at 1000 to the inch gives 5000 *
        // 0.096 = 480.
        const double scale = 96.0 / le(14, 2);
        return QSize(qMax(1, int(std::lround(std::abs(s16(10) - s16(6)) * scale))),
                     qMax(1, int(std::lround(std::abs(s16(12) - s16(8)) * scale))));
    }
    if (name == "EMF") // the bounds, inclusive, in device pixels
        return QSize(qint32(le(16, 4)) - qint32(le(8, 4)) + 1,
                     qint32(le(20, 4)) - qint32(le(12, 4)) + 1);
    // The invalid size sends read() on to Qt's readers, where the format has one.
    return {};
}

// Asks Qt for the size from the start of the file alone, without decoding. A null format makes the
// reader go by the content, and it answers with an invalid size when it cannot tell.
QSize qtReaderSize(const Bytes &file, const char *format)
{
    QByteArray start = file.upTo(0, SizeProbeBytes);
    QBuffer buffer(&start);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    return reader.size();
}

QString formatName(const PictureFormat &format, const QByteArray &head)
{
    const QByteArray name(format.name);
    if (name == "SVGZ")
        return QStringLiteral("SVG");
    // This entry covers kinds left to Qt, so Qt is asked for the name: "webp" becomes "WEBP". If
    // it knows none, the name stays empty.
    if (name == "Qt") {
        QByteArray copy = head;
        QBuffer buffer(&copy);
        buffer.open(QIODevice::ReadOnly);
        return QString::fromLatin1(QImageReader::imageFormat(&buffer)).toUpper();
    }
    return QString::fromLatin1(name);
}

} // namespace

void readExif(const QByteArray &block, PictureFacts *facts)
{
    // Needs no check of its own, because Bytes calls it only with ranges inside the block.
    const ReadAt memory = [&block](qint64 offset, char *into, qint64 n) -> qint64 {
        std::memcpy(into, block.constData() + offset, size_t(n));
        return n;
    };
    // Thrown away at the end: size, orientation and XMP found in the block do not reach the caller
    // of this function.
    ExifLayout layout;
    readExifAt(Bytes(memory, 0, block.size()), facts, &layout);
}

void readXmp(const QByteArray &packet, PictureFacts *facts)
{
    // The lens is the one fact sought here, and one already known from EXIF is kept.
    if (!facts->lens.isEmpty() || packet.isEmpty())
        return;
    // As an attribute or as an element, in either schema.
    static const QRegularExpression lens(QStringLiteral(
        R"re((?:aux:Lens|exifEX:LensModel)(?:\s*=\s*"([^"<]{1,256})"|>([^<]{1,256})<))re"));
    // Searches the first megabyte at most. The packet is matched as text and not parsed as XML, so
    // it may be cut off or damaged elsewhere.
    const QRegularExpressionMatch match = lens.match(QString::fromUtf8(packet.left(1 << 20)));
    if (!match.hasMatch())
        return;
    // Group 1 is filled by the attribute form, as in aux:Lens="50mm", and group 2 by the element
    // form. Only one of them can match.
    const QString found = match.captured(1).isEmpty() ? match.captured(2) : match.captured(1);
    facts->lens = text(found.toUtf8());
}

// A file of a known kind gets an answer even when its metadata is damaged or absent; the facts not
// found then stay unset.
DecodedPicture read(const ReadAt &readAt, qint64 size)
{
    if (size <= 0)
        return DecodedPicture::failed(PictureFailure::EmptyFile);
    const Bytes file(readAt, 0, size);
    const QByteArray head = file.upTo(0, PictureHeadSize);
    // The file has a size but its start did not come. EIO stands in for the cause, which only
    // readFile() knows and puts in its place.
    if (head.isEmpty())
        return DecodedPicture::failed(PictureFailure::ReadFailed, {}, EIO);
    // The same 26 bytes from the end that DecodePictureFile hands to the detection, so both take a
    // file for the same kind.
    const QByteArray tail = size > 26 ? file.at(size - 26, 26) : QByteArray();
    const PictureFormat *format = DetectPictureFormat(head, tail);
    if (!format)
        return DecodedPicture::failed(PictureFailure::UnknownKind);

    DecodedPicture answer;
    answer.kind = DecodedPicture::Picture;
    // A reference into the answer, so what the walkers fill in is returned with it.
    PictureFacts &facts = answer.facts;
    facts.formatName = formatName(*format, head);
    ExifLayout layout;
    QSize pixels;
    const QByteArray name(format->name);
    if (name == "JPEG") {
        readJpeg(file, &facts, &layout, &pixels);
    } else if (name == "PNG") {
        readPng(file, &facts, &layout, &pixels);
    } else if (name == "TIFF") {
        // A TIFF file is itself the structure that EXIF borrows, so the whole file is the block.
        readExifAt(file, &facts, &layout);
        pixels = layout.size;
    }
    // After the walkers, so that a lens named in EXIF goes before one in XMP.
    readXmp(layout.xmp, &facts);
    // From here on each way is tried only while the size is still empty, the cheapest first:
    // fields of the head already in memory, then a Qt reader over a larger part of the file.
    if (pixels.isEmpty())
        pixels = headerSize(format->name, head);
    if (pixels.isEmpty() && *format->qtReader)
        pixels = qtReaderSize(file, format->qtReader);
    else if (pixels.isEmpty() && name == "Qt")
        pixels = qtReaderSize(file, nullptr);
    // A size with a zero or negative side becomes the plain invalid one, so callers have one thing
    // to check. Otherwise orientations 5 to 8 swap the sides: 4000 by 3000 with orientation 6 is
    // shown as 3000 by 4000.
    if (pixels.isEmpty())
        pixels = QSize();
    // Turned by the camera's word: the size as it is shown.
    else if (layout.orientation >= 5 && layout.orientation <= 8)
        pixels.transpose();
    facts.size = pixels;
    return answer;
}

// Leaves the descriptor open and its file position where it was, as pread takes its own offset.
DecodedPicture readFile(int fd)
{
    qint64 size = 0;
    if (auto refused = NotAPictureFile(fd, &size))
        return std::move(*refused);
    // Set from inside the lambda, because Bytes passes on only that bytes are missing and not why.
    int error = 0;
    const ReadAt readAt = [fd, &error](qint64 offset, char *into, qint64 length) -> qint64 {
        qint64 done = 0;
        while (done < length) {
            const ssize_t n = ::pread(fd, into + done, size_t(length - done), offset + done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                error = errno;
            // An error or the end of the file stops the loop. The smaller count returned makes
            // Bytes treat the range as missing.
            if (n <= 0)
                break;
            done += n;
        }
        return done;
    };
    DecodedPicture answer = read(readAt, size);
    // Only a failure at the very start fails the answer. A read that goes wrong later costs the
    // facts it would have given.
    if (answer.failure == PictureFailure::ReadFailed && error != 0)
        return PictureReadFailure(error);
    return answer;
}

// The data is read in place, not copied, and needs to last only for the call. Empty data is
// answered like an empty file.
DecodedPicture readBytes(const QByteArray &data)
{
    return read(
        [&data](qint64 offset, char *into, qint64 length) -> qint64 {
            const qint64 n = qBound<qint64>(0, length, data.size() - offset);
            if (n > 0)
                std::memcpy(into, data.constData() + offset, size_t(n));
            return n;
        },
        data.size());
}

} // namespace PictureFactsReader
