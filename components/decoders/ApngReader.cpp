/*
 * Walks the chunks of a PNG once in parse(), noting for each frame its rectangle, delay,
 * operations and the offsets of its compressed data in m_data rather than copies. read() then
 * yields one frame a call: it undoes the previous frame as m_dispose, m_disposeRect and m_saved
 * ask, has frameStream() build a standalone PNG, decodes that and draws it on m_canvas. Frames
 * build on what the canvas already holds, so they are composed in order from the first; rewind()
 * starts again without parsing anew.
 */
#include "ApngReader.h"

#include "DecodeProgress.h"
#include "PngDecoder.h"

#include <QPainter>
#include <optional>
#include <zlib.h>

namespace {

// Frames beyond these are not played: a table of them costs memory before a
// pixel is shown, and no animation a person made has more.
constexpr int MaxFrames = 1 << 16;

enum Dispose : quint8
{
    DisposeNone,
    DisposeBackground,
    DisposePrevious
};
enum Blend : quint8
{
    BlendSource,
    BlendOver
};

const QByteArray Signature("\x89PNG\r\n\x1A\n", 8);

// The caller makes sure that four bytes exist at at, since nothing is checked here. The high byte
// comes first: 00 00 01 02 gives 258.
quint32 be32(const QByteArray &data, qsizetype at)
{
    const auto *p = reinterpret_cast<const uchar *>(data.constData() + at);
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3];
}

quint16 be16(const QByteArray &data, qsizetype at)
{
    const auto *p = reinterpret_cast<const uchar *>(data.constData() + at);
    return quint16(p[0] << 8 | p[1]);
}

void appendBe32(QByteArray &out, quint32 value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out.append(bytes, 4);
}

// The checksum covers the type and the data but not the length, so start is taken after the length
// is written and 4 is added to the count for the type.
void appendChunk(QByteArray &out, const char *type, const char *data, qsizetype length)
{
    appendBe32(out, quint32(length));
    const qsizetype start = out.size();
    out.append(type, 4);
    out.append(data, length);
    appendBe32(out, quint32(::crc32(0, reinterpret_cast<const Bytef *>(out.constData() + start),
                                    uInt(length + 4))));
}

// A chunk's place in the file; its data follow its 8-byte head.
struct Chunk
{
    qsizetype at = 0;
    quint32 length = 0;
    QByteArray type;

    qsizetype dataAt() const { return at + 8; }
    qsizetype next() const { return at + 12 + qsizetype(length); }
};

// The chunk at at, if the file holds all of it.
std::optional<Chunk> chunkAt(const QByteArray &data, qsizetype at)
{
    // The smallest chunk takes 12 bytes: length, type and checksum, 4 each. Subtracting from the
    // size, rather than adding to at, keeps a large offset from overflowing.
    if (at < 0 || data.size() - at < 12)
        return std::nullopt;
    Chunk chunk{at, be32(data, at), data.mid(at + 4, 4)};
    // Past this check the data and the checksum lie within the file, so callers can read length +
    // 4 bytes from dataAt() without testing the file size again.
    if (chunk.length > 0x7FFFFFFFu || qsizetype(chunk.length) > data.size() - at - 12)
        return std::nullopt;
    return chunk;
}

bool crcHolds(const QByteArray &data, const Chunk &chunk)
{
    const auto *start = reinterpret_cast<const Bytef *>(data.constData() + chunk.at + 4);
    return ::crc32(0, start, uInt(chunk.length + 4)) == be32(data, chunk.dataAt() + chunk.length);
}

} // namespace

bool ApngReader::isAnimated(const QByteArray &data)
{
    if (!data.startsWith(Signature))
        return false;
    quint32 frames = 0;
    bool defaultIsFrame = false;
    for (auto chunk = chunkAt(data, 8); chunk; chunk = chunkAt(data, chunk->next())) {
        if (chunk->type == "IDAT" || chunk->type == "IEND")
            break;
        if (chunk->type == "acTL" && chunk->length == 8)
            frames = be32(data, chunk->dataAt());
        else if (chunk->type == "fcTL")
            defaultIsFrame = true;
    }
    // With a single frame named, an fcTL before IDAT makes the default image that frame, which is
    // just a still picture. Without one, the frame is separate from the default image and there is
    // something to play.
    return frames > 1 || (frames == 1 && !defaultIsFrame);
}

ApngReader::ApngReader(const QByteArray &data, qint64 memoryLimit)
    : m_data(data), m_memoryLimit(memoryLimit)
{
    parse();
    if (m_frames.isEmpty())
        return;
    // The canvas, a frame as decoded and as its rows were built, and what a
    // frame disposed to the previous state puts back.
    const auto bytes = [](const QSize &size) { return qint64(size.width()) * size.height() * 4; };
    qint64 frame = 0, saved = 0;
    for (const Frame &each : std::as_const(m_frames)) {
        frame = qMax(frame, bytes(each.rect.size()));
        if (each.dispose == DisposePrevious)
            saved = qMax(saved, bytes(each.rect.size()));
    }
    // A 100x100 canvas takes 40000 bytes; with 50x50 frames, one of them disposed to the previous
    // state, 2 * 10000 and 10000 more are added. The 70000 bytes pass a limit of exactly 70000.
    m_tooLarge = bytes(m_canvasSize) + 2 * frame + saved > m_memoryLimit;
}

void ApngReader::parse()
{
    auto header = chunkAt(m_data, Signature.size());
    if (!m_data.startsWith(Signature) || !header || header->type != "IHDR" || header->length != 13)
        return;
    const quint32 width = be32(m_data, header->dataAt());
    const quint32 height = be32(m_data, header->dataAt() + 4);
    if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu)
        return;
    m_canvasSize = QSize(int(width), int(height));
    m_header = m_data.mid(header->dataAt() + 8, 5);

    bool animation = false, inIdat = false, pastIdat = false, defaultIsFrame = false;
    quint32 named = 0, sequence = 0;
    // A break anywhere in the chain below leaves this loop, not just the branch: parsing ends at
    // the first chunk that breaks a rule, and the frames gathered before it are kept.
    for (auto chunk = chunkAt(m_data, header->next()); chunk;
         chunk = chunkAt(m_data, chunk->next())) {
        const QByteArray &type = chunk->type;
        const qsizetype at = chunk->dataAt();
        if (type == "IEND")
            break;
        const bool ours = type == "acTL" || type == "fcTL" || type == "fdAT";
        if (ours && !crcHolds(m_data, *chunk))
            break;
        // The first other chunk after an IDAT closes the run of image data for good. An IDAT met
        // later ends the parsing.
        if (type != "IDAT" && inIdat) {
            inIdat = false;
            pastIdat = true;
        }
        if (type == "acTL") {
            if (animation || pastIdat || chunk->length != 8)
                break;
            animation = true;
            named = be32(m_data, at);
            // Clamped to fit an int; 0 passes through unchanged and keeps its meaning of endless
            // play.
            m_plays = int(qMin<quint32>(be32(m_data, at + 4), 0x7FFFFFFF));
        } else if (type == "fcTL") {
            // fcTL and fdAT share one counter, so a lost or reordered chunk shows as a gap: fcTL
            // 0, fcTL 1, fdAT 2 is a valid start. The increment may be skipped by an earlier test,
            // but then the loop ends anyway.
            if (!animation || chunk->length != 26 || be32(m_data, at) != sequence++)
                break;
            if (!m_frames.isEmpty() && m_frames.constLast().data.isEmpty())
                break; // a frame with no data
            if (m_frames.size() >= qMin<quint32>(named, MaxFrames))
                break;
            const quint32 w = be32(m_data, at + 4), h = be32(m_data, at + 8);
            const quint32 x = be32(m_data, at + 12), y = be32(m_data, at + 16);
            const quint16 delayNum = be16(m_data, at + 20), delayDen = be16(m_data, at + 22);
            const quint8 dispose = quint8(m_data[at + 24]), blend = quint8(m_data[at + 25]);
            // The sums are made in 64 bits because 32 could wrap: x = 0xFFFFFFFF with w = 2 would
            // give 1 and seem to fit. Once inside the canvas, the four values also fit the int
            // casts below.
            if (w == 0 || h == 0 || quint64(x) + w > width || quint64(y) + h > height ||
                dispose > DisposePrevious || blend > BlendOver)
                break;
            // The default image as the first frame covers the canvas.
            const bool first = !pastIdat && !inIdat;
            if (first && (x != 0 || y != 0 || w != width || h != height))
                break;
            defaultIsFrame = defaultIsFrame || first;
            Frame frame;
            frame.rect = QRect(int(x), int(y), int(w), int(h));
            const int den = delayDen ? delayDen : 100;
            // The delay is a fraction of a second, rounded to the nearest millisecond: 1/60 gives
            // (1000 + 30) / 60 = 17. A zero denominator counts as 100, so 5/0 gives 50 ms.
            frame.delay = int((qint64(delayNum) * 1000 + den / 2) / den);
            frame.dispose = dispose;
            frame.blend = blend;
            m_frames.append(frame);
        } else if (type == "IDAT") {
            if (pastIdat)
                break;
            inIdat = true;
            // The default image's data are noted only when an fcTL came before them; otherwise the
            // image is not part of the animation and its data are passed over.
            if (defaultIsFrame && m_frames.size() == 1)
                m_frames.first().data.append({at, qsizetype(chunk->length)});
        } else if (type == "fdAT") {
            if (!pastIdat || chunk->length < 4 || be32(m_data, at) != sequence++)
                break;
            if (m_frames.isEmpty() || (defaultIsFrame && m_frames.size() == 1))
                break; // frame data with no frame of its own
            // The first 4 bytes are the sequence number, which IDAT does not have, so the noted
            // piece starts after them and is 4 shorter.
            m_frames.last().data.append({at + 4, qsizetype(chunk->length) - 4});
        } else if (!inIdat && !pastIdat) {
            // Palette, transparency, gamma, profile: what each frame's pixels mean.
            m_ancillary.append(m_data.constData() + chunk->at, chunk->next() - chunk->at);
        }
    }
    // An fcTL may be the last thing read before the end or a break. Without data its frame cannot
    // be decoded, so it is not counted.
    if (!m_frames.isEmpty() && m_frames.constLast().data.isEmpty())
        m_frames.removeLast();
    if (!animation)
        m_frames.clear();
}

// The stream differs from a plain PNG of the frame in nothing the decoder sees: the frame's own
// size goes before the 5 shared header bytes, giving the 13 of IHDR. The ancillary chunks are
// copied with their checksums, while the data chunks get new ones because fdAT's type and number
// are gone.
QByteArray ApngReader::frameStream(const Frame &frame) const
{
    QByteArray out = Signature;
    QByteArray header;
    appendBe32(header, quint32(frame.rect.width()));
    appendBe32(header, quint32(frame.rect.height()));
    header += m_header;
    appendChunk(out, "IHDR", header.constData(), header.size());
    out += m_ancillary;
    for (const auto &[at, length] : frame.data)
        appendChunk(out, "IDAT", m_data.constData() + at, length);
    appendChunk(out, "IEND", nullptr, 0);
    return out;
}

QImage ApngReader::read()
{
    if (m_tooLarge || m_next >= m_frames.size())
        return {};
    // A fresh canvas also forgets the last disposal, so nothing from an earlier run is applied to
    // the first frame.
    if (m_next == 0) {
        m_canvas = QImage(m_canvasSize, QImage::Format_ARGB32_Premultiplied);
        if (m_canvas.isNull())
            return {};
        m_canvas.fill(Qt::transparent);
        m_dispose = DisposeNone;
    }
    QPainter painter(&m_canvas);
    // Disposal has to replace pixels. Under the default source-over mode, filling with transparent
    // would leave the old ones in place.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    if (m_dispose == DisposeBackground)
        painter.fillRect(m_disposeRect, Qt::transparent);
    else if (m_dispose == DisposePrevious)
        painter.drawImage(m_disposeRect.topLeft(), m_saved);
    m_saved = QImage();

    const Frame &frame = m_frames.at(m_next);
    PictureRequest request;
    request.memoryLimit = m_memoryLimit;
    std::optional<DecodedPicture> decoded;
    {
        // A frame is no picture of its own to show row by row.
        const DecodeProgressScope quiet(nullptr);
        decoded = PngDecoder::decode(frameStream(frame), request);
    }
    if (!decoded || decoded->kind != DecodedPicture::Picture || decoded->incomplete ||
        decoded->image.size() != frame.rect.size()) {
        // Shortening the list makes frameCount() report what can be played and further calls to
        // read() return null until rewind().
        m_frames.resize(m_next); // the animation ends before the frame that fails
        m_dispose = DisposeNone;
        return {};
    }
    // Disposing the first frame to the state before it leaves the empty canvas.
    m_dispose =
        frame.dispose == DisposePrevious && m_next == 0 ? quint8(DisposeBackground) : frame.dispose;
    // Copied after the previous frame's disposal and before this frame is drawn; in any other
    // order the wrong pixels would be put back.
    if (m_dispose == DisposePrevious)
        m_saved = m_canvas.copy(frame.rect);
    m_disposeRect = frame.rect;
    painter.setCompositionMode(frame.blend == BlendSource ? QPainter::CompositionMode_Source
                                                          : QPainter::CompositionMode_SourceOver);
    painter.drawImage(frame.rect.topLeft(), decoded->image);
    // Painting ends before the canvas is returned, since copying a QImage that is still being
    // painted on makes a deep copy instead of sharing the pixels.
    painter.end();
    m_delay = frame.delay;
    ++m_next;
    return m_canvas;
}

// The frame list stays as it is, including any shortening after a failed decode. The canvas is
// made again by the next read().
void ApngReader::rewind()
{
    m_next = 0;
    m_canvas = QImage();
    m_saved = QImage();
    m_dispose = DisposeNone;
}
