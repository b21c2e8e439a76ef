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

// The WMF with the text of its text records in UTF-8, which the renderer
// takes; the records hold it in the code page of the font's character set.
QByteArray wmfTextToUtf8(const QByteArray &data)
{
    const auto u16 = [&](qsizetype at) { return quint16(LittleEndianAt(data, at, 2)); };
    const auto u32 = [&](qsizetype at) { return LittleEndianAt(data, at, 4); };
    const qsizetype start = data.startsWith("\xD7\xCD\xC6\x9A") ? 22 : 0;
    const qsizetype first = start + qsizetype(u16(start + 2)) * 2;
    if (first <= start || first > data.size())
        return data;
    QByteArray out = data.left(first);
    QList<int> charsets; // by object slot; -1 not a font, -2 free
    int charset = 1;     // the system's, until a font is chosen
    quint32 largest = 0;
    bool changed = false;
    qsizetype at = first;
    while (at + 6 <= data.size()) {
        const qsizetype size = qsizetype(u32(at)) * 2;
        if (size < 6 || at + size > data.size())
            return data;
        const quint16 function = u16(at + 4);
        QByteArray record = data.mid(at, size);
        const qsizetype p = at + 6; // parameters
        const auto take = [&](int kind) {
            const qsizetype free = charsets.indexOf(-2);
            if (free >= 0)
                charsets[free] = kind;
            else
                charsets.append(kind);
        };
        switch (function) {
        case 0x02FB: // CREATEFONTINDIRECT
            take(size >= 6 + 18 ? uchar(data[p + 13]) : 1);
            break;
        case 0x00F7:
        case 0x01F9:
        case 0x02FA:
        case 0x02FC:
        case 0x06FF:
        case 0x0142:
            take(-1);
            break;
        case 0x01F0: // DELETEOBJECT
            if (u16(p) < charsets.size())
                charsets[u16(p)] = -2;
            break;
        case 0x012D: // SELECTOBJECT
            if (u16(p) < charsets.size() && charsets[u16(p)] >= 0)
                charset = charsets[u16(p)];
            break;
        case 0x0521:   // TEXTOUT: count, text, y, x
        case 0x0A32: { // EXTTEXTOUT: y, x, count, options, [rectangle], text, [advances]
            const bool ext = function == 0x0A32;
            const int count = ext ? u16(p + 4) : u16(p);
            const qsizetype text = ext ? p + 8 + ((u16(p + 6) & 0x0006) ? 8 : 0) : p + 2;
            if (count <= 0 || text + count > at + size || charset == 2 /* symbols */)
                break;
            const QByteArray bytes = data.mid(text, count);
            const QByteArray utf8 = (charset == 204 || charset == 1 ? FromWindows1251(bytes)
                                                                    : QString::fromLatin1(bytes))
                                        .toUtf8();
            if (utf8 == bytes)
                break;
            QByteArray padded = utf8;
            if (padded.size() % 2)
                padded += '\0';
            QByteArray rebuilt = data.mid(at, 6);
            if (ext) {
                // Advances were per byte of the old text; the renderer measures by itself.
                rebuilt += data.mid(p, 4);
                rebuilt += char(utf8.size() & 0xFF);
                rebuilt += char(utf8.size() >> 8);
                rebuilt += data.mid(p + 6, text - p - 6);
                rebuilt += padded;
            } else {
                rebuilt += char(utf8.size() & 0xFF);
                rebuilt += char(utf8.size() >> 8);
                rebuilt += padded;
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
        largest = qMax(largest, quint32(record.size() / 2));
        out += record;
        at += size;
        if (function == 0)
            break;
    }
    if (!changed)
        return data;
    const quint32 words = quint32((out.size() - start) / 2);
    for (int i = 0; i < 4; ++i) {
        out[start + 6 + i] = char(words >> (8 * i));
        out[start + 12 + i] = char(largest >> (8 * i));
    }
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
