#pragma once
// Photos with EXIF made here, field by field: a TIFF-structured block written
// little-endian (directories and the values they point to), and a JPEG that
// carries it in APP1. Hostile layouts are written the same way, by hand.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QList>
#include <QtEndian>

struct ExifEntry
{
    quint16 tag = 0;
    quint16 type = 0;
    quint32 count = 0;
    QByteArray value; // little-endian, count values of the type

    static ExifEntry ascii(quint16 tag, const QByteArray &text)
    {
        return {tag, 2, quint32(text.size() + 1), text + '\0'};
    }
    static ExifEntry shortValue(quint16 tag, quint16 value)
    {
        QByteArray bytes(2, '\0');
        qToLittleEndian(value, bytes.data());
        return {tag, 3, 1, bytes};
    }
    static ExifEntry longValue(quint16 tag, quint32 value)
    {
        QByteArray bytes(4, '\0');
        qToLittleEndian(value, bytes.data());
        return {tag, 4, 1, bytes};
    }
    static ExifEntry rationals(quint16 tag, const QList<QPair<quint32, quint32>> &values)
    {
        QByteArray bytes(values.size() * 8, '\0');
        for (qsizetype i = 0; i < values.size(); ++i) {
            qToLittleEndian(values[i].first, bytes.data() + i * 8);
            qToLittleEndian(values[i].second, bytes.data() + i * 8 + 4);
        }
        return {tag, 5, quint32(values.size()), bytes};
    }
};

// A TIFF structure written front to back: directories pointed to are written
// before those that point to them.
class ExifWriter
{
public:
    ExifWriter() : m_bytes(QByteArray("II*\0", 4) + QByteArray(4, '\0')) {}

    // Writes a directory and the values that do not fit in its entries;
    // its offset.
    quint32 directory(const QList<ExifEntry> &entries, quint32 next = 0)
    {
        if (m_bytes.size() % 2)
            m_bytes.append('\0');
        const quint32 at = quint32(m_bytes.size());
        append16(quint16(entries.size()));
        QList<qsizetype> fields;
        for (const ExifEntry &entry : entries) {
            append16(entry.tag);
            append16(entry.type);
            append32(entry.count);
            fields.append(m_bytes.size());
            m_bytes.append(entry.value.left(4).leftJustified(4, '\0'));
        }
        append32(next);
        for (qsizetype i = 0; i < entries.size(); ++i) {
            if (entries[i].value.size() <= 4)
                continue;
            if (m_bytes.size() % 2)
                m_bytes.append('\0');
            qToLittleEndian(quint32(m_bytes.size()), m_bytes.data() + fields[i]);
            m_bytes.append(entries[i].value);
        }
        return at;
    }

    // The main chain starts at offset.
    void setFirst(quint32 offset) { qToLittleEndian(offset, m_bytes.data() + 4); }
    void put32(qsizetype at, quint32 value) { qToLittleEndian(value, m_bytes.data() + at); }
    QByteArray &bytes() { return m_bytes; }

private:
    void append16(quint16 value)
    {
        char bytes[2];
        qToLittleEndian(value, bytes);
        m_bytes.append(bytes, 2);
    }
    void append32(quint32 value)
    {
        char bytes[4];
        qToLittleEndian(value, bytes);
        m_bytes.append(bytes, 4);
    }

    QByteArray m_bytes;
};

// The facts a camera writes, as ExifPhoto() writes them.
namespace ExifPhotoFacts {
inline const QByteArray Make = "Зенит";
inline const QByteArray Model = "ET-2000";
inline const QByteArray Lens = "Гелиос-44M 58mm f/2";
inline const QByteArray Taken = "2023:07:14 18:30:05";
} // namespace ExifPhotoFacts

// An EXIF block with camera, lens, date, exposure 1/250 s, f/5.6, ISO 400,
// 58 mm and GPS 55°45'0" N, 37°37'12" E; orientation turns it by 90°.
inline QByteArray ExifPhotoBlock()
{
    ExifWriter exif;
    const quint32 gps = exif.directory({
        ExifEntry::ascii(1, "N"),
        ExifEntry::rationals(2, {{55, 1}, {45, 1}, {0, 1}}),
        ExifEntry::ascii(3, "E"),
        ExifEntry::rationals(4, {{37, 1}, {37, 1}, {1200, 100}}),
    });
    const quint32 photo = exif.directory({
        ExifEntry::rationals(0x829A, {{1, 250}}),
        ExifEntry::rationals(0x829D, {{56, 10}}),
        ExifEntry::shortValue(0x8827, 400),
        ExifEntry::ascii(0x9003, ExifPhotoFacts::Taken),
        ExifEntry::rationals(0x920A, {{58, 1}}),
        ExifEntry::ascii(0xA434, ExifPhotoFacts::Lens),
    });
    exif.setFirst(exif.directory({
        ExifEntry::ascii(0x010F, ExifPhotoFacts::Make),
        ExifEntry::ascii(0x0110, ExifPhotoFacts::Model),
        ExifEntry::shortValue(0x0112, 6),
        ExifEntry::longValue(0x8769, photo),
        ExifEntry::longValue(0x8825, gps),
    }));
    return exif.bytes();
}

// A small JPEG of size whose APP1 holds exif ("Exif\0\0" and the block).
inline QByteArray JpegWithExif(const QByteArray &exif, QSize size = QSize(48, 32))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "jpeg").write(image);
    const QByteArray payload = QByteArray("Exif\0\0", 6) + exif;
    QByteArray segment("\xFF\xE1", 2);
    const quint16 length = quint16(qMin<qsizetype>(payload.size() + 2, 0xFFFF));
    segment.append(char(length >> 8)).append(char(length & 0xFF));
    segment.append(payload.left(length - 2));
    return jpeg.left(2) + segment + jpeg.mid(2);
}

// jpeg with an APP1 segment holding the XMP packet put first.
inline QByteArray JpegWithXmp(const QByteArray &jpeg, const QByteArray &xmp)
{
    const QByteArray payload = QByteArray("http://ns.adobe.com/xap/1.0/\0", 29) + xmp;
    QByteArray segment("\xFF\xE1", 2);
    segment.append(char((payload.size() + 2) >> 8)).append(char((payload.size() + 2) & 0xFF));
    return jpeg.left(2) + segment + payload + jpeg.mid(2);
}
