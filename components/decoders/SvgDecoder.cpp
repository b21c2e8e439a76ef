/*
 * Renders an SVG document into an image once its references to the outside are removed. A first
 * pass over the XML only looks for such references; if it finds one, a second pass writes the
 * document anew without them. Both passes share the same small tests for elements, url() values
 * and style text, so what one finds the other takes out. decodeCompressed inflates its data first
 * and then goes the same way through decode.
 */
#include "SvgDecoder.h"

#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <cmath>
#include <zlib.h>

namespace {

QStringView localName(QStringView qualifiedName)
{
    // Without a colon lastIndexOf gives -1 and the whole name is returned; "xlink:href" gives
    // "href".
    return qualifiedName.mid(qualifiedName.lastIndexOf(u':') + 1);
}

// A reference into the document itself, or data held in it.
bool isInside(QStringView target)
{
    target = target.trimmed();
    // An empty target names no other document, so it counts as inside.
    return target.isEmpty() || target.startsWith(u'#') ||
           target.startsWith(u"data:", Qt::CaseInsensitive);
}

const QRegularExpression &urlPattern()
{
    // Group 1 is the opening quote, if there is one, which \1 demands again at the end; group 2 is
    // the target. In url('a.png') that is a.png.
    static const QRegularExpression url(QStringLiteral(R"(url\(\s*(['"]?)([^'")]*)\1\s*\))"),
                                        QRegularExpression::CaseInsensitiveOption);
    return url;
}

const QRegularExpression &importPattern()
{
    // Runs to the next semicolon, or to the end of the text when there is none.
    static const QRegularExpression import(QStringLiteral(R"(@import[^;]*;?)"),
                                           QRegularExpression::CaseInsensitiveOption);
    return import;
}

bool hasOutsideUrl(const QString &text)
{
    for (auto it = urlPattern().globalMatch(text); it.hasNext();)
        if (!isInside(it.next().capturedView(2)))
            return true;
    return false;
}

// CSS text with its imports gone and its url()s outside the document as none.
QString withoutOutsideUrls(QString text)
{
    // Imports go first, so that a url() inside one disappears with it and is not turned into
    // "none".
    text.remove(importPattern());
    QString out;
    qsizetype done = 0;
    for (auto it = urlPattern().globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        if (isInside(match.capturedView(2)))
            continue;
        // Copies what lies between the last replaced match and this one; matches left alone are
        // carried along in that stretch. "fill:url(#a);mask:url(b.svg)" becomes
        // "fill:url(#a);mask:none".
        out += QStringView(text).mid(done, match.capturedStart() - done);
        out += u"none";
        done = match.capturedEnd();
    }
    return out += QStringView(text).mid(done);
}

bool refersOutside(const QXmlStreamReader &reader)
{
    // Compared without the prefix, as a document may bind any prefix to a namespace; the same
    // holds for href below.
    if (localName(reader.qualifiedName()) == u"include")
        return true;
    for (const QXmlStreamAttribute &attribute : reader.attributes())
        if (localName(attribute.qualifiedName()) == u"href" && !isInside(attribute.value()))
            return true;
    return false;
}

bool isStyle(const QXmlStreamReader &reader, const QStringList &open)
{
    // CDATA counts as characters too, so style text is found in either form. Only the innermost
    // open element is looked at.
    return reader.isCharacters() && !open.isEmpty() && localName(open.last()) == u"style";
}

// Whether anything in the document reaches outside it, read as QtSvg reads it.
bool reachesOutside(const QByteArray &svg)
{
    QXmlStreamReader reader(svg);
    // With namespace processing off, a prefix the document never declares is not an error.
    reader.setNamespaceProcessing(false);
    QStringList open;
    // atEnd() also becomes true after a parse error, so a malformed document ends the loop.
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            if (refersOutside(reader))
                return true;
            for (const QXmlStreamAttribute &attribute : reader.attributes())
                if (hasOutsideUrl(attribute.value().toString()))
                    return true;
            open.append(reader.qualifiedName().toString());
            break;
        case QXmlStreamReader::EndElement:
            open.removeLast();
            break;
        case QXmlStreamReader::Characters:
            if (isStyle(reader, open) && (reader.text().contains(u"@import", Qt::CaseInsensitive) ||
                                          hasOutsideUrl(reader.text().toString())))
                return true;
            break;
        case QXmlStreamReader::DTD:
            // Entities whose text stands in the document itself have neither identifier and do not
            // count.
            for (const QXmlStreamEntityDeclaration &entity : reader.entityDeclarations())
                if (!entity.systemId().isEmpty() || !entity.publicId().isEmpty())
                    return true;
            break;
        // The XML declaration arrives as StartDocument, so an ordinary first line does not end up
        // here.
        case QXmlStreamReader::ProcessingInstruction:
            return true; // a style sheet named by its location
        default:
            break;
        }
    }
    return false;
}

} // namespace

QByteArray SvgDecoder::withoutExternalReferences(const QByteArray &svg)
{
    // A document with nothing to remove keeps its exact bytes and is not written anew.
    if (!reachesOutside(svg))
        return svg;
    // Written again token by token; names stay as written, prefixes and all,
    // since QtSvg looks attributes up by their written names.
    QXmlStreamReader reader(svg);
    reader.setNamespaceProcessing(false);
    QByteArray out;
    QXmlStreamWriter writer(&out);
    int dropped = 0; // depth inside an element taken out
    QStringList open;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartDocument:
            writer.writeStartDocument();
            break;
        case QXmlStreamReader::StartElement:
            // Everything inside a dropped element goes with it, and the count finds the matching
            // end: an image holding a title goes 1, 2, 1, 0.
            if (dropped || refersOutside(reader)) {
                ++dropped;
                break;
            }
            open.append(reader.qualifiedName().toString());
            writer.writeStartElement(open.last());
            for (const QXmlStreamAttribute &attribute : reader.attributes())
                writer.writeAttribute(attribute.qualifiedName().toString(),
                                      withoutOutsideUrls(attribute.value().toString()));
            break;
        case QXmlStreamReader::EndElement:
            // open lists only elements that were written, so it is popped only for those; isStyle
            // relies on its last entry.
            if (dropped) {
                --dropped;
            } else {
                open.removeLast();
                writer.writeEndElement();
            }
            break;
        case QXmlStreamReader::Characters: {
            if (dropped)
                break;
            QString text = reader.text().toString();
            if (isStyle(reader, open))
                text = withoutOutsideUrls(text);
            // The writer escapes plain characters itself, while CDATA has to be written as CDATA
            // to keep its form.
            if (reader.isCDATA())
                writer.writeCDATA(text);
            else
                writer.writeCharacters(text);
            break;
        }
        default:
            break; // the type definition (its entities are already read in), comments
        }
    }
    // A document cut short ends where its reading stopped.
    writer.writeEndDocument();
    return out;
}

std::optional<DecodedPicture> SvgDecoder::decode(const QByteArray &data,
                                                 const PictureRequest &request)
{
    QSvgRenderer renderer;
    if (!renderer.load(withoutExternalReferences(data)) || !renderer.isValid())
        return DecodedPicture::failed(PictureFailure::Corrupt);
    const QSize fullSize = renderer.defaultSize();
    if (fullSize.isEmpty())
        return DecodedPicture::failed(PictureFailure::Corrupt);

    // The drawing's place in the image: all of it fitted, or a part of it
    // at the scale the user looks at, however large the whole would be.
    QRect part;
    // Kept unrounded, so that a part is drawn at exactly the scale asked.
    QSizeF drawn;
    if (request.region.isEmpty()) {
        const QSize target = PictureTargetSize(fullSize, request.box, request.memoryLimit);
        part = QRect(QPoint(), target);
        drawn = QSizeF(target);
    } else {
        const double scale = request.scale;
        // NaN fails both comparisons, so isfinite has to catch it.
        if (!std::isfinite(scale) || scale <= 0 || scale > MaxRegionScale)
            return DecodedPicture::failed(PictureFailure::Corrupt, fullSize);
        drawn = QSizeF(fullSize) * scale;
        // The region is in pixels of the scaled drawing, not in the document's own units.
        part = request.region.intersected(QRect(QPoint(), PictureScaledSize(fullSize, scale)));
        if (part.isEmpty())
            return DecodedPicture::failed(PictureFailure::Corrupt, fullSize);
        // Only the part shown has to fit the budget; the product is 64-bit so that large sides do
        // not overflow.
        if (qint64(part.width()) * part.height() * 4 > request.memoryLimit)
            return DecodedPicture::failed(PictureFailure::TooLarge, fullSize);
    }

    QImage image(part.size(), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return DecodedPicture::failed(PictureFailure::TooLarge, fullSize);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // The whole drawing is shifted so that the part's corner falls on the image's origin. A 100 by
    // 50 document at scale 4 is drawn 400 by 200, and for a part at (300, 100) it starts at (-300,
    // -100); the rest falls outside the image.
    renderer.render(&painter, QRectF(-QPointF(part.topLeft()), drawn));
    // Painting has to end before the image is moved into the result.
    painter.end();

    DecodedPicture result;
    result.kind = DecodedPicture::Picture;
    result.fullSize = fullSize;
    result.scalable = true;
    result.image = std::move(image);
    return result;
}

std::optional<DecodedPicture> SvgDecoder::decodeCompressed(const QByteArray &data,
                                                           const PictureRequest &request)
{
    // Inflated within the budget: a small file can stand for a huge document.
    z_stream stream{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return DecodedPicture::failed(PictureFailure::Corrupt);
    QByteArray svg;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    int status = Z_OK;
    while (status == Z_OK) {
        // Checked before each growth, so the text can pass a quarter of the budget by less than
        // one 64 KiB step.
        if (svg.size() >= request.memoryLimit / 4) {
            inflateEnd(&stream);
            return DecodedPicture::failed(PictureFailure::TooLarge);
        }
        const qsizetype before = svg.size();
        svg.resize(before + 65536);
        stream.next_out = reinterpret_cast<Bytef *>(svg.data() + before);
        stream.avail_out = 65536;
        // When the input ends too early, inflate can make no progress and returns Z_BUF_ERROR,
        // which ends the loop and is reported as damage below.
        status = inflate(&stream, Z_NO_FLUSH);
        // Cuts off the unused tail, so the next step appends directly after the data: with 1000
        // bytes left over, 64536 of the step are kept.
        svg.resize(before + 65536 - stream.avail_out);
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END)
        return DecodedPicture::failed(PictureFailure::Corrupt);
    return decode(svg, request);
}
