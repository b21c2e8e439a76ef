#include "WmfDecoder.h"

#include "GraphicsMagick.h"
#include "LittleEndian.h"
#include "PathText.h"

#include <QList>
#include <cmath>

namespace {

// A placeable WMF names its own size: its frame in units of which `inch` make an
// inch. Shown as a 96 dpi screen shows it.
QSize placeableWmfSize(const QByteArray &data)
{
    if (data.size() < 22 || !data.startsWith("\xD7\xCD\xC6\x9A"))
        return {};
    const auto s16 = [&](int at) { return qint16(LittleEndianAt(data, at, 2)); };
    const int inch = quint16(s16(14));
    if (inch == 0)
        return {};
    const double width = std::abs(s16(10) - s16(6)) * 96.0 / inch;
    const double height = std::abs(s16(12) - s16(8)) * 96.0 / inch;
    return QSize(qMax(1, int(std::lround(width))), qMax(1, int(std::lround(height))));
}

constexpr qsizetype PlaceableHeaderBytes = 22;
// The header's fields, in bytes from its start: words in the file, in the largest record.
constexpr qsizetype FileWordsAt = 6, LargestRecordAt = 12;
// A record: its size in 16-bit words (4 bytes), its function (2), its parameters.
constexpr qsizetype RecordHeaderBytes = 6;

// The records that make, free and select the objects of the metafile's
// table, and those that draw text.
enum RecordFunction : quint16
{
    Eof = 0x0000,
    CreatePalette = 0x00F7,
    SelectObject = 0x012D,
    DibCreatePatternBrush = 0x0142,
    DeleteObject = 0x01F0,
    CreatePatternBrush = 0x01F9,
    CreatePenIndirect = 0x02FA,
    CreateFontIndirect = 0x02FB,
    CreateBrushIndirect = 0x02FC,
    TextOut = 0x0521,
    CreateRegion = 0x06FF,
    ExtTextOut = 0x0A32,
};

// A font's character sets that decide how its text's bytes read.
enum Charset : int
{
    DefaultCharset = 1, // the system's: Windows-1251 on a Russian system
    SymbolCharset = 2,  // glyph numbers, not text
    RussianCharset = 204,
};
// ExtTextOut's options that put a rectangle before the text (opaque, clipped).
constexpr quint16 TextRectangleOptions = 0x0006;
// CreateFontIndirect's parameters reach the character set at this byte.
constexpr qsizetype FontCharsetAt = 13;
constexpr qsizetype FontParameterBytes = 18;

// The metafile's object table as its records fill it: which slot holds a font
// and in what character set, and the set of the font selected last.
class ObjectTable
{
public:
    // An object goes into the lowest free slot.
    void create(int charset) { place(charset); }
    void createOther() { place(NotFont); }
    void remove(quint16 slot)
    {
        if (slot < m_slots.size())
            m_slots[slot] = Free;
    }
    void select(quint16 slot)
    {
        if (slot < m_slots.size() && m_slots[slot] >= 0)
            m_selected = m_slots[slot];
    }
    int selectedCharset() const { return m_selected; }

private:
    // Slot states beside a font's character set, which is never negative.
    static constexpr int NotFont = -1, Free = -2;

    void place(int state)
    {
        const qsizetype free = m_slots.indexOf(Free);
        if (free >= 0)
            m_slots[free] = state;
        else
            m_slots.append(state);
    }

    QList<int> m_slots;
    int m_selected = DefaultCharset; // until a font is chosen
};

void setLittleEndian32(QByteArray &bytes, qsizetype at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char(value >> (8 * i));
}

// A text record (TextOut: count, text, y, x; ExtTextOut: y, x, count, options,
// [rectangle], text, [advances]) with its text in UTF-8; empty when the text
// reads the same.
QByteArray textRecordInUtf8(const QByteArray &data, qsizetype at, qsizetype size, quint16 function,
                            int charset)
{
    const auto u16 = [&](qsizetype i) { return quint16(LittleEndianAt(data, i, 2)); };
    const qsizetype p = at + RecordHeaderBytes;
    const bool ext = function == ExtTextOut;
    const int count = ext ? u16(p + 4) : u16(p);
    const qsizetype text = ext ? p + 8 + ((u16(p + 6) & TextRectangleOptions) ? 8 : 0) : p + 2;
    if (count <= 0 || text + count > at + size || charset == SymbolCharset)
        return {};
    const QByteArray bytes = data.mid(text, count);
    const QByteArray utf8 =
        (charset == RussianCharset || charset == DefaultCharset ? FromWindows1251(bytes)
                                                                : QString::fromLatin1(bytes))
            .toUtf8();
    if (utf8 == bytes)
        return {};
    QByteArray padded = utf8;
    if (padded.size() % 2)
        padded += '\0';
    QByteArray rebuilt = data.mid(at, RecordHeaderBytes);
    const char countBytes[2] = {char(utf8.size() & 0xFF), char(utf8.size() >> 8)};
    if (ext) {
        // Advances were per byte of the old text; the renderer measures by itself.
        rebuilt += data.mid(p, 4);
        rebuilt += QByteArray(countBytes, 2);
        rebuilt += data.mid(p + 6, text - p - 6);
        rebuilt += padded;
    } else {
        rebuilt += QByteArray(countBytes, 2);
        rebuilt += padded;
        rebuilt += data.mid(text + count + (count % 2), 4);
    }
    setLittleEndian32(rebuilt, 0, quint32(rebuilt.size() / 2));
    return rebuilt;
}

// Follows the objects the record at `at` makes, frees and selects; a text
// record comes back rebuilt in UTF-8, any other record (or text that reads
// the same) empty.
QByteArray followRecord(const QByteArray &data, qsizetype at, qsizetype size, quint16 function,
                        ObjectTable &table)
{
    const qsizetype p = at + RecordHeaderBytes;
    const quint16 slot = quint16(LittleEndianAt(data, p, 2));
    switch (function) {
    case CreateFontIndirect:
        table.create(size >= RecordHeaderBytes + FontParameterBytes ? uchar(data[p + FontCharsetAt])
                                                                    : int(DefaultCharset));
        break;
    case CreatePalette:
    case CreatePatternBrush:
    case CreatePenIndirect:
    case CreateBrushIndirect:
    case CreateRegion:
    case DibCreatePatternBrush:
        table.createOther();
        break;
    case DeleteObject:
        table.remove(slot);
        break;
    case SelectObject:
        table.select(slot);
        break;
    case TextOut:
    case ExtTextOut:
        return textRecordInUtf8(data, at, size, function, table.selectedCharset());
    default:
        break;
    }
    return {};
}

// The WMF with the text of its text records in UTF-8, which the renderer
// takes; the records hold it in the code page of the font's character set.
QByteArray wmfTextToUtf8(const QByteArray &data)
{
    const auto u16 = [&](qsizetype at) { return quint16(LittleEndianAt(data, at, 2)); };
    const qsizetype start = data.startsWith("\xD7\xCD\xC6\x9A") ? PlaceableHeaderBytes : 0;
    // The header holds its own size in words at 2.
    const qsizetype first = start + qsizetype(u16(start + 2)) * 2;
    if (first <= start || first > data.size())
        return data;
    QByteArray out = data.left(first);
    ObjectTable table;
    quint32 largest = 0;
    bool changed = false;
    for (qsizetype at = first; at + RecordHeaderBytes <= data.size();) {
        const qsizetype size = qsizetype(LittleEndianAt(data, at, 4)) * 2;
        if (size < RecordHeaderBytes || at + size > data.size())
            return data;
        const quint16 function = u16(at + 4);
        const QByteArray rebuilt = followRecord(data, at, size, function, table);
        changed = changed || !rebuilt.isEmpty();
        const QByteArray record = rebuilt.isEmpty() ? data.mid(at, size) : rebuilt;
        largest = qMax(largest, quint32(record.size() / 2));
        out += record;
        at += size;
        if (function == Eof)
            break;
    }
    if (!changed)
        return data;
    setLittleEndian32(out, start + FileWordsAt, quint32((out.size() - start) / 2));
    setLittleEndian32(out, start + LargestRecordAt, largest);
    return out;
}

} // namespace

std::optional<DecodedPicture> WmfDecoder::decode(const QByteArray &data,
                                                 const PictureRequest &request)
{
    const QSize own = placeableWmfSize(data);
    if (!own.isValid())
        return DecodedPicture::failed(PictureFailure::UnknownKind);
    return GraphicsMagick::read(wmfTextToUtf8(data), "WMF", request, own);
}
