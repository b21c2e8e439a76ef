/*
 * Turns an EMF file's bytes into an opaque picture: the record chain is checked, the header's
 * bounds give the size, the converter writes SVG and QtSvg draws it on white. If the SVG uses clip
 * paths, splitByClip cuts the drawing into runs and each is drawn under its own clip; if not, or
 * if the split yields no runs, the document is drawn whole. isWellFormed has to pass before the
 * header is read, because le32 and s32 check no bounds themselves.
 */
#include "EmfPictureDecoder.h"

#include "CNumericLocale.h"

#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QXmlStreamReader>
#include <cstdlib>
#include <emf2svg.h>

namespace {

// Puts the value together byte by byte, so neither the host's byte order nor alignment matters: 58
// 00 00 00 gives 88. The caller must make sure that at + 4 lies within data.
quint32 le32(const QByteArray &data, qsizetype at)
{
    const auto *p = reinterpret_cast<const uchar *>(data.constData()) + at;
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

// The same four bytes taken as signed, since a bound may be negative: FF FF FF FF gives -1.
qint32 s32(const QByteArray &data, qsizetype at)
{
    return qint32(le32(data, at));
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
            // Only the first pair after M moves, and further pairs draw lines: M 0 0 10 0 moves to
            // 0,0 and draws to 10,0.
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
            // The numbers gathered so far belong to the previous command, so they are used up
            // before command changes.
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
    // 0 until the drawing group is found, 2 inside it, -1 after its end. No depth of open matches
    // -1, so nothing later is cut out.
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
                // url(#c1) becomes c1; any other value counts as no clip.
                itemClip = clip.startsWith(u"url(#") ? clip.mid(5).chopped(1) : QString();
            }
            // Outlines are collected at any depth, and several paths in one clipPath add up to one
            // outline.
            if (reader.name() == u"clipPath")
                clipId = attributes.value(QLatin1String("id")).toString();
            else if (reader.name() == u"path" && !clipId.isEmpty())
                result.clips[clipId].addPath(
                    parsePath(attributes.value(QLatin1String("d")).toString()));
        } else if (token == QXmlStreamReader::EndElement) {
            if (reader.name() == u"clipPath")
                clipId.clear();
            if (containerDepth && open.size() == containerDepth + 1 && itemBegin >= 0) {
                // Cut from the source text itself, so nested elements come along unchanged.
                const QString text = svg.mid(itemBegin, reader.characterOffset() - itemBegin);
                // Only neighbours under the same clip are joined, which keeps the painting order:
                // clips a, a, b, a make three runs. A defs between two elements does not part
                // them.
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
    // Without runs, decode falls back to drawing the document whole.
    if (reader.hasError() || containerDepth == 0)
        return {};
    result.head = svg.left(headEnd) + defs;
    result.tail = QStringLiteral("</g></svg>");
    return result;
}

} // namespace

bool EmfPictureDecoder::isWellFormed(const QByteArray &data)
{
    constexpr quint32 EndRecord = 14;
    qsizetype at = 0;
    while (at + 8 <= data.size()) {
        const quint32 type = le32(data, at);
        const quint32 size = le32(data, at + 4);
        // A size of 0 would keep the loop on one record forever. Comparing with the bytes left,
        // not with at + size, keeps at from passing the end.
        if (size < 8 || size % 4 != 0 || size > quint64(data.size() - at))
            return false;
        // The 88 bytes asked of the header cover the bounds that decode reads at offsets 8 to 23.
        if (at == 0 && (type != 1 || size < 88))
            return false;
        if (type == EndRecord)
            return true;
        at += size;
    }
    // The data ran out before an end record, as in a file cut short or an empty one.
    return false;
}

DecodedPicture EmfPictureDecoder::decode(const QByteArray &data, const PictureRequest &request)
{
    if (!isWellFormed(data))
        return DecodedPicture::failed(PictureFailure::Corrupt);
    // The header's bounds, in device pixels, both edges included.
    const qint64 width = qint64(s32(data, 16)) - s32(data, 8) + 1;
    // Widened before subtracting, because two 32-bit edges can lie further apart than 32 bits
    // hold. A top of 0 and a bottom of 99 give 100.
    const qint64 height = qint64(s32(data, 20)) - s32(data, 12) + 1;
    // The upper limit also keeps both sides within the int that QSize takes.
    if (width <= 0 || height <= 0 || width > 1000000 || height > 1000000)
        return DecodedPicture::failed(PictureFailure::Corrupt);

    DecodedPicture result;
    result.kind = DecodedPicture::Picture;
    result.fullSize = QSize(int(width), int(height));
    const QSize target = PictureTargetSize(result.fullSize, request.box, request.memoryLimit);

    const CNumericLocale numbers;
    QByteArray bytes = data; // the converter takes a writable buffer
    generatorOptions options{};
    // Without a prefix: with one, the converter closes clip paths unprefixed.
    options.nameSpace = const_cast<char *>("");
    options.svgDelimiter = true;
    options.emfplus = true;
    char *out = nullptr;
    size_t outLength = 0;
    // data() detaches bytes from the caller's array, so whatever the converter writes stays in
    // this copy.
    const int ok = emf2svg(bytes.data(), size_t(bytes.size()), &out, &outLength, &options);
    // Copied by length, so that out can be freed at once, whether the conversion worked or not.
    const QByteArray svg = ok && out ? QByteArray(out, qsizetype(outLength)) : QByteArray();
    std::free(out);
    if (svg.isEmpty())
        return DecodedPicture::failed(PictureFailure::Corrupt);

    QSvgRenderer renderer(svg);
    if (!renderer.isValid())
        return DecodedPicture::failed(PictureFailure::Corrupt);
    QImage image(target, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return DecodedPicture::failed(PictureFailure::TooLarge, QSize(width, height));
    // A new QImage holds undefined pixels, and the drawing need not cover them all.
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The drawing is moved to the origin; its box is the header's.
    const QRectF viewBox(0, 0, width, height), shown(QPointF(0, 0), QSizeF(target));
    const QString text = QString::fromUtf8(svg);
    const SplitDrawing split = text.contains(u"clip-path=") ? splitByClip(text) : SplitDrawing();
    if (split.runs.isEmpty()) {
        renderer.setViewBox(viewBox);
        renderer.render(&painter, shown);
    } else {
        // Clip outlines are in the group's own coordinates: first the group's translation, then
        // the scale to the target. With an offset of 20 and a width of 1000 shown at 500, x = 100
        // lands at (100 + 20) * 0.5 = 60.
        const QTransform toImage =
            QTransform::fromTranslate(split.offset.x(), split.offset.y()) *
            QTransform::fromScale(target.width() / double(width), target.height() / double(height));
        for (const ClippedRun &run : split.runs) {
            QSvgRenderer part(QString(split.head + run.elements + split.tail).toUtf8());
            part.setViewBox(viewBox);
            painter.save();
            // A run without a clip, or with an id that has no outline, is drawn unclipped.
            if (split.clips.contains(run.clip)) {
                painter.setTransform(toImage);
                painter.setClipPath(split.clips.value(run.clip));
                // The clip keeps its place on the image; the transform must go, because render
                // maps the view box to the target itself.
                painter.resetTransform();
            }
            part.render(&painter, shown);
            painter.restore();
        }
    }
    painter.end();
    // Everything was painted over opaque white, so the alpha channel is no longer needed.
    image.convertTo(QImage::Format_RGB32);
    result.image = std::move(image);
    return result;
}
