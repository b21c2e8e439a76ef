/*
 * Picks one image out of an icon's directory and decodes only that one. The entries are first
 * probed for a rank (pixels, then bits a pixel) and a status, then sorted largest first; the first
 * one found readable is decoded, as a PNG or as a bitmap, and its answer is returned even when
 * that decode fails. Damaged entries passed on the way mark the picture incomplete. With nothing
 * readable, an image of a kind that is not read turns the answer from corrupt to unsupported.
 */
#include "IcoDecoder.h"

#include "Dib.h"
#include "LittleEndian.h"
#include "PictureFormat.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

const QByteArray PngSignature("\x89PNG\r\n\x1A\n", 8);

quint32 bigEndianAt(const QByteArray &data, qint64 at)
{
    quint32 value = 0;
    for (int i = 0; i < 4; ++i)
        value = value << 8 | LittleEndianAt(data, at + i, 1);
    return value;
}

// What sorting and choosing need to know of one image. The status starts as Damaged, so a return
// from readEntry before it is set leaves the entry passed over.
struct Entry
{
    qint64 offset = 0;
    bool png = false;
    Dib::Status status = Dib::Status::Damaged;
    QString variant;
    // Pixels and bits a pixel, by the image's own header where it can be read.
    std::pair<qint64, int> rank;
};

Entry readEntry(const QByteArray &data, qint64 at)
{
    const auto u = [&](qint64 field, int bytes) { return LittleEndianAt(data, at + field, bytes); };
    Entry entry;
    entry.offset = u(12, 4);
    // What the directory says, for an image too damaged to say it itself.
    entry.rank = {qint64(u(0, 1) ? u(0, 1) : 256) * (u(1, 1) ? u(1, 1) : 256), int(u(6, 2))};
    if (entry.offset >= data.size())
        return entry;
    if (data.mid(entry.offset, 8) == PngSignature) {
        entry.png = true;
        if (data.mid(entry.offset + 12, 4) != "IHDR")
            return entry;
        // The signature takes 8 bytes and IHDR's length and name 8 more, so width lies at 16,
        // height at 20, depth at 24 and colour type at 25.
        const qint64 width = bigEndianAt(data, entry.offset + 16);
        const qint64 height = bigEndianAt(data, entry.offset + 20);
        const int depth = int(LittleEndianAt(data, entry.offset + 24, 1));
        // Channels by PNG colour type, 0 for types PNG does not define: RGBA (6) at depth 8 ranks
        // as 8 * 4 = 32 bits, level with a 32-bit bitmap.
        static const int channels[] = {1, 0, 3, 1, 2, 0, 4};
        const int type = int(LittleEndianAt(data, entry.offset + 25, 1));
        entry.rank = {qMin<qint64>(width, 0x7FFFFFFF) * qMin<qint64>(height, 0x7FFFFFFF),
                      depth * (type < 7 ? channels[type] : 0)};
        entry.status = Dib::Status::Ok;
        return entry;
    }
    const Dib dib = Dib::ofIcon(data, entry.offset);
    entry.status = dib.status();
    entry.variant = dib.variant();
    if (entry.status == Dib::Status::Ok)
        entry.rank = {qint64(dib.width()) * dib.height(), dib.bits()};
    return entry;
}

} // namespace

std::optional<DecodedPicture> IcoDecoder::decode(const QByteArray &data,
                                                 const PictureRequest &request)
{
    const int count = int(LittleEndianAt(data, 4, 2));
    std::vector<Entry> entries;
    // Stops at the last entry that lies whole in the data, whatever the count claims: 38 bytes
    // hold two, as 6 + 16 * 2 = 38.
    for (int i = 0; i < count && 6 + 16 * (i + 1) <= data.size(); ++i)
        entries.push_back(readEntry(data, 6 + 16 * i));
    // Pairs compare pixels first, then bits; equal ranks keep the directory's order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry &a, const Entry &b) { return a.rank > b.rank; });

    // The largest image that can be read; a larger one damaged leaves the
    // picture shown marked as not all there.
    bool damagedBefore = false;
    for (const Entry &entry : entries) {
        if (entry.status == Dib::Status::Damaged)
            damagedBefore = true;
        if (entry.status != Dib::Status::Ok)
            continue;
        DecodedPicture picture;
        if (entry.png) {
            // Its own length, not the directory's: the PNG ends where it says.
            const QByteArray png = QByteArray::fromRawData(data.constData() + entry.offset,
                                                           data.size() - entry.offset);
            const PictureFormat *format = DetectPictureFormat(png.left(PictureHeadSize));
            if (!format)
                return DecodedPicture::failed(PictureFailure::Corrupt);
            picture = DecodeAs(*format, png, request);
            // Whatever it is, an icon does not move.
            picture.animation.clear();
            picture.format.clear();
            picture.frameDelay.reset();
        } else {
            picture = Dib::ofIcon(data, entry.offset).decode(QStringLiteral("ICO"), request);
        }
        if (picture.kind == DecodedPicture::Picture && damagedBefore)
            picture.incomplete = true;
        return picture;
    }
    // The list is still sorted, so the largest unread image names the variant.
    for (const Entry &entry : entries)
        if (entry.status == Dib::Status::NotRead)
            return DecodedPicture::unsupported(QStringLiteral("ICO"), entry.variant);
    return DecodedPicture::failed(PictureFailure::Corrupt);
}
