#include "EmfDecoder.h"

#include "CNumericLocale.h"
#include "LittleEndian.h"
#include "SvgDecoder.h"

#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QXmlStreamReader>
#include <cstdlib>
#include <emf2svg.h>

namespace {

quint32 le32(const QByteArray &data, qsizetype at)
{
    return LittleEndianAt(data, at, 4);
}

qint32 s32(const QByteArray &data, qsizetype at)
{
    return qint32(le32(data, at));
}

// The converter writes text into character data and font names into an
// attribute, as they are: a "]]>" in the one or a quote in the other would
// turn the rest into markup. Each is changed in place, within [begin, end) of
// the file, to a character that looks alike.
enum class Written
{
    AsText,
    AsName,
};

void neutralise(QByteArray &bytes, qsizetype at, qsizetype count, bool wide, Written kind,
                qsizetype end)
{
    const int width = wide ? 2 : 1;
    end = qMin(end, bytes.size());
    if (at < 0 || count <= 0 || at >= end)
        return;
    count = qMin(count, (end - at) / width);
    const auto charAt = [&](qsizetype i) { return LittleEndianAt(bytes, at + i * width, width); };
    const auto put = [&](qsizetype i, char16_t c) {
        bytes[at + i * width] = char(c & 0xFF);
        if (wide)
            bytes[at + i * width + 1] = char(c >> 8);
    };
    for (qsizetype i = 0; i < count; ++i) {
        const quint32 c = charAt(i);
        if (kind == Written::AsText) {
            if (c == '>' && i >= 2 && charAt(i - 1) == ']' && charAt(i - 2) == ']')
                put(i, wide ? u'\u203A' : u' ');
        } else if (c == '"' || c == '<' || c == '>' || c == '&') {
            put(i, u'_');
        }
    }
}

// The EMF+ records inside a comment record, from begin to end.
void neutraliseEmfPlus(QByteArray &bytes, qsizetype at, qsizetype end)
{
    while (at + 12 <= end) {
        const quint32 type = LittleEndianAt(bytes, at, 2);
        const quint32 flags = LittleEndianAt(bytes, at + 2, 2);
        const qsizetype size = LittleEndianAt(bytes, at + 4, 4);
        if (size < 12 || size > end - at)
            return;
        const qsizetype data = at + 12, recordEnd = at + size;
        if (type == 0x401C) // DrawString: brush, format, length, layout, text
            neutralise(bytes, data + 28, LittleEndianAt(bytes, data + 8, 4), true, Written::AsText,
                       recordEnd);
        else if (type == 0x4036 &&
                 (LittleEndianAt(bytes, data + 4, 4) & 1)) // DrawDriverString of characters
            neutralise(bytes, data + 16, LittleEndianAt(bytes, data + 12, 4), true, Written::AsText,
                       recordEnd);
        else if (type == 0x4008 && ((flags >> 8) & 0x7F) == 6) { // a font object
            const qsizetype font = data + ((flags & 0x8000) ? 4 : 0);
            neutralise(bytes, font + 24, LittleEndianAt(bytes, font + 20, 4), true, Written::AsName,
                       recordEnd);
        }
        at += size;
    }
}

// Every text and font name the converter writes out, made harmless; the
// records are known to chain soundly.
void neutraliseText(QByteArray &bytes)
{
    qsizetype at = 0;
    while (at + 8 <= bytes.size()) {
        const quint32 type = le32(bytes, at);
        const qsizetype size = le32(bytes, at + 4), end = at + size;
        switch (type) {
        case 83: // EXTTEXTOUTA
        case 84: // EXTTEXTOUTW: bounds, mode, scales, then the text's reference
                 // point, length and offset
            neutralise(bytes, at + le32(bytes, at + 48), le32(bytes, at + 44), type == 84,
                       Written::AsText, end);
            break;
        case 108: { // SMALLTEXTOUT: the text after an optional rectangle
            const quint32 options = le32(bytes, at + 20);
            neutralise(bytes, at + 36 + ((options & 0x100) ? 0 : 16), le32(bytes, at + 16),
                       !(options & 0x200), Written::AsText, end);
            break;
        }
        case 82: // EXTCREATEFONTINDIRECTW: the face, full and style names
            neutralise(bytes, at + 40, 32, true, Written::AsName, end);
            neutralise(bytes, at + 104, 64, true, Written::AsName, end);
            neutralise(bytes, at + 232, 32, true, Written::AsName, end);
            break;
        case 70: // COMMENT, which may hold EMF+ records
            if (le32(bytes, at + 12) == 0x2B464D45)
                neutraliseEmfPlus(bytes, at + 16,
                                  qMin(end, at + 12 + qsizetype(le32(bytes, at + 8))));
            break;
        default:
            break;
        }
        if (type == 14 || size < 8)
            break;
        at = end;
    }
}

// GDI maps logical to device units through the window and viewport origins
// in every mapping mode; the converter applies them only in the two scalable
// modes, and keeps its mapping across RestoreDC. A picture drawn in MM_TEXT
// (the default) through an origin, as pictures whose bounds start left of or
// above zero often are, came out moved right and down by it. The records are
// rewritten so that the converter meets GDI's mapping: MM_TEXT as
// MM_ANISOTROPIC with extents of one to one, extents set where GDI ignores
// them dropped, and the mapping RestoreDC brings back said again after it.
// The records are known to chain soundly.
QByteArray withGdiMapping(const QByteArray &data)
{
    enum : quint32
    {
        SetWindowExt = 9,
        SetWindowOrg = 10,
        SetViewportExt = 11,
        SetViewportOrg = 12,
        EndOfFile = 14,
        SetMapMode = 17,
        ScaleViewportExt = 31,
        ScaleWindowExt = 32,
        SaveDc = 33,
        RestoreDc = 34,
    };
    enum : quint32
    {
        Text = 1,
        Isotropic = 7,
        Anisotropic = 8,
    };
    struct Mapping
    {
        quint32 mode = Text;
        qint32 window[2] = {0, 0}, windowExtent[2] = {1, 1};
        qint32 viewport[2] = {0, 0}, viewportExtent[2] = {1, 1};
        bool operator==(const Mapping &) const = default;
    };
    const auto put32 = [](QByteArray &out, quint32 value) {
        for (int i = 0; i < 4; ++i)
            out += char(value >> (8 * i));
    };
    int added = 0;
    const auto record = [&](QByteArray &out, quint32 type, std::initializer_list<quint32> words) {
        put32(out, type);
        put32(out, quint32(8 + 4 * words.size()));
        for (const quint32 word : words)
            put32(out, word);
        ++added;
    };
    const auto sayAll = [&](QByteArray &out, const Mapping &m) {
        const bool scalable = m.mode == Isotropic || m.mode == Anisotropic;
        record(out, SetMapMode, {m.mode == Text ? quint32(Anisotropic) : m.mode});
        if (m.mode == Text || scalable) {
            record(out, SetWindowExt, {quint32(m.windowExtent[0]), quint32(m.windowExtent[1])});
            record(out, SetViewportExt,
                   {quint32(m.viewportExtent[0]), quint32(m.viewportExtent[1])});
        }
        record(out, SetWindowOrg, {quint32(m.window[0]), quint32(m.window[1])});
        record(out, SetViewportOrg, {quint32(m.viewport[0]), quint32(m.viewport[1])});
    };

    const qsizetype headerSize = le32(data, 4);
    QByteArray out = data.left(headerSize);
    out.reserve(data.size() + 256);
    Mapping now;
    QList<Mapping> saved;
    sayAll(out, now);
    for (qsizetype at = headerSize; at + 8 <= data.size();) {
        const quint32 type = le32(data, at);
        const qsizetype size = le32(data, at + 4);
        const QByteArray bytes = data.mid(at, size);
        at += size;
        const auto word = [&](int i) { return size >= 12 + 4 * i ? s32(bytes, 8 + 4 * i) : 0; };
        const bool scalable = now.mode == Isotropic || now.mode == Anisotropic;
        switch (type) {
        case SetMapMode: {
            const quint32 mode = quint32(word(0));
            if (mode < Text || mode > Anisotropic) {
                --added; // GDI refuses it
                continue;
            }
            now.mode = mode;
            if (mode == Text) {
                now.windowExtent[0] = now.windowExtent[1] = 1;
                now.viewportExtent[0] = now.viewportExtent[1] = 1;
                sayAll(out, now);
                --added; // in place of this one
                continue;
            }
            break;
        }
        case SetWindowExt:
        case SetViewportExt:
        case ScaleViewportExt:
        case ScaleWindowExt:
            if (!scalable) {
                --added; // GDI ignores extents in the fixed modes
                continue;
            }
            if (type == SetWindowExt) {
                now.windowExtent[0] = word(0);
                now.windowExtent[1] = word(1);
            } else if (type == SetViewportExt) {
                now.viewportExtent[0] = word(0);
                now.viewportExtent[1] = word(1);
            }
            break;
        case SetWindowOrg:
            now.window[0] = word(0);
            now.window[1] = word(1);
            break;
        case SetViewportOrg:
            now.viewport[0] = word(0);
            now.viewport[1] = word(1);
            break;
        case SaveDc:
            saved.append(now);
            break;
        case RestoreDc: {
            const qint32 relative = word(0);
            if (relative < 0 && -qint64(relative) <= saved.size()) {
                const Mapping restored = saved.at(saved.size() + relative);
                saved.resize(saved.size() + relative);
                out += bytes;
                if (restored != now)
                    sayAll(out, restored);
                now = restored;
                continue;
            }
            break;
        }
        default:
            break;
        }
        out += bytes;
        if (type == EndOfFile)
            break;
    }
    // The header counts the file's bytes and records.
    const quint32 records = quint32(qint64(le32(data, 52)) + added);
    for (int i = 0; i < 4; ++i) {
        out[48 + i] = char(quint32(out.size()) >> (8 * i));
        out[52 + i] = char(records >> (8 * i));
    }
    return out;
}

// The outline of a clip path as the converter writes it: absolute M, L, C, Z.
QPainterPath parsePath(const QString &d)
{
    static const QRegularExpression token(
        QStringLiteral("([MLCZmlcz])|(-?[0-9]*\\.?[0-9]+(?:[eE][-+]?[0-9]+)?)"));
    QPainterPath path;
    QChar command;
    QList<double> numbers;
    const auto flush = [&] {
        const int need = command == u'C' ? 6 : 2;
        for (int at = 0; at + need <= numbers.size(); at += need) {
            if (command == u'M' && at == 0)
                path.moveTo(numbers[0], numbers[1]);
            else if (command == u'C')
                path.cubicTo(numbers[at], numbers[at + 1], numbers[at + 2], numbers[at + 3],
                             numbers[at + 4], numbers[at + 5]);
            else
                path.lineTo(numbers[at], numbers[at + 1]);
        }
        numbers.clear();
    };
    for (auto it = token.globalMatch(d); it.hasNext();) {
        const auto match = it.next();
        if (match.hasCaptured(1)) {
            flush();
            command = match.captured(1).at(0).toUpper();
            if (command == u'Z')
                path.closeSubpath();
        } else {
            numbers.append(match.captured(2).toDouble());
        }
    }
    flush();
    return path;
}

// QtSvg draws no clip paths. The converter's drawing is cut into runs of
// elements under one clip, each drawn as a document of its own through the
// clip set on the painter.
struct ClippedRun
{
    QString clip; // an id in clips, or empty
    QString elements;
};

struct SplitDrawing
{
    QString head; // up to and with the drawing group's start tag, and every defs
    QString tail;
    QPointF offset; // the drawing group's translation
    QHash<QString, QPainterPath> clips;
    QList<ClippedRun> runs;
};

SplitDrawing splitByClip(const QString &svg)
{
    SplitDrawing result;
    QXmlStreamReader reader(svg);
    QStringList open; // qualified names of the elements open
    int containerDepth = 0;
    qint64 itemBegin = -1, headEnd = 0;
    QString itemClip, clipId, defs;
    bool inDefs = false;
    while (!reader.atEnd()) {
        const qint64 before = reader.characterOffset();
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            open.append(reader.qualifiedName().toString());
            const auto attributes = reader.attributes();
            if (containerDepth == 0 && open.size() == 2 && reader.name() == u"g") {
                containerDepth = 2;
                headEnd = reader.characterOffset();
                static const QRegularExpression translate(
                    QStringLiteral("translate\\(\\s*([-0-9.eE]+)[ ,]+([-0-9.eE]+)"));
                const auto m =
                    translate.match(attributes.value(QLatin1String("transform")).toString());
                if (m.hasMatch())
                    result.offset = QPointF(m.captured(1).toDouble(), m.captured(2).toDouble());
            } else if (containerDepth && open.size() == containerDepth + 1) {
                // The reader may have taken the '<' with the text before it.
                itemBegin = svg.lastIndexOf(u'<', before);
                inDefs = reader.name() == u"defs";
                const QString clip = attributes.value(QLatin1String("clip-path")).toString();
                itemClip = clip.startsWith(u"url(#") ? clip.mid(5).chopped(1) : QString();
            }
            if (reader.name() == u"clipPath")
                clipId = attributes.value(QLatin1String("id")).toString();
            else if (reader.name() == u"path" && !clipId.isEmpty())
                result.clips[clipId].addPath(
                    parsePath(attributes.value(QLatin1String("d")).toString()));
        } else if (token == QXmlStreamReader::EndElement) {
            if (reader.name() == u"clipPath")
                clipId.clear();
            if (containerDepth && open.size() == containerDepth + 1 && itemBegin >= 0) {
                const QString text = svg.mid(itemBegin, reader.characterOffset() - itemBegin);
                if (inDefs)
                    defs += text;
                else if (!result.runs.isEmpty() && result.runs.last().clip == itemClip)
                    result.runs.last().elements += text;
                else
                    result.runs.append({itemClip, text});
                itemBegin = -1;
            }
            open.removeLast();
            if (containerDepth && open.size() < containerDepth)
                containerDepth = -1; // the drawing group ended: nothing more to split
        }
    }
    if (reader.hasError() || containerDepth == 0)
        return {};
    result.head = svg.left(headEnd) + defs;
    result.tail = QStringLiteral("</g></svg>");
    return result;
}

} // namespace

bool EmfDecoder::isWellFormed(const QByteArray &data)
{
    constexpr quint32 EndRecord = 14;
    qsizetype at = 0;
    while (at + 8 <= data.size()) {
        const quint32 type = le32(data, at);
        const quint32 size = le32(data, at + 4);
        if (size < 8 || size % 4 != 0 || size > quint64(data.size() - at))
            return false;
        if (at == 0 && (type != 1 || size < 88))
            return false;
        if (type == EndRecord)
            return true;
        at += size;
    }
    return false;
}

std::optional<DecodedPicture> EmfDecoder::decode(const QByteArray &data,
                                                 const PictureRequest &request)
{
    if (!isWellFormed(data))
        return DecodedPicture::failed(PictureFailure::Corrupt);
    // The header's bounds, in device pixels, both edges included.
    const qint64 width = qint64(s32(data, 16)) - s32(data, 8) + 1;
    const qint64 height = qint64(s32(data, 20)) - s32(data, 12) + 1;
    if (width <= 0 || height <= 0 || width > 1000000 || height > 1000000)
        return DecodedPicture::failed(PictureFailure::Corrupt);

    DecodedPicture result;
    result.kind = DecodedPicture::Picture;
    result.fullSize = QSize(int(width), int(height));
    const QSize target = PictureTargetSize(result.fullSize, request.box, request.memoryLimit);

    const CNumericLocale numbers;
    // A copy: the converter takes a writable buffer.
    QByteArray bytes = withGdiMapping(data);
    neutraliseText(bytes);
    generatorOptions options{};
    // Without a prefix: with one, the converter closes clip paths unprefixed.
    options.nameSpace = const_cast<char *>("");
    options.svgDelimiter = true;
    options.emfplus = true;
    char *out = nullptr;
    size_t outLength = 0;
    const int ok = emf2svg(bytes.data(), size_t(bytes.size()), &out, &outLength, &options);
    // Whatever else the file slipped into the drawing opens no path either.
    const QByteArray svg =
        ok && out ? SvgDecoder::withoutExternalReferences(QByteArray(out, qsizetype(outLength)))
                  : QByteArray();
    std::free(out);
    if (svg.isEmpty())
        return DecodedPicture::failed(PictureFailure::Corrupt);

    QSvgRenderer renderer(svg);
    if (!renderer.isValid())
        return DecodedPicture::failed(PictureFailure::Corrupt);
    QImage image(target, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return DecodedPicture::failed(PictureFailure::TooLarge, result.fullSize);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The drawing is moved to the origin; its box is the header's.
    const QRectF viewBox(QPointF(0, 0), QSizeF(result.fullSize)),
        shown(QPointF(0, 0), QSizeF(target));
    const QString text = QString::fromUtf8(svg);
    const SplitDrawing split = text.contains(u"clip-path=") ? splitByClip(text) : SplitDrawing();
    if (split.runs.isEmpty()) {
        renderer.setViewBox(viewBox);
        renderer.render(&painter, shown);
    } else {
        const QTransform toImage =
            QTransform::fromTranslate(split.offset.x(), split.offset.y()) *
            QTransform::fromScale(target.width() / double(width), target.height() / double(height));
        for (const ClippedRun &run : split.runs) {
            QSvgRenderer part(QString(split.head + run.elements + split.tail).toUtf8());
            part.setViewBox(viewBox);
            painter.save();
            if (split.clips.contains(run.clip)) {
                painter.setTransform(toImage);
                painter.setClipPath(split.clips.value(run.clip));
                painter.resetTransform();
            }
            part.render(&painter, shown);
            painter.restore();
        }
    }
    painter.end();
    image.convertTo(QImage::Format_RGB32);
    result.image = std::move(image);
    return result;
}
