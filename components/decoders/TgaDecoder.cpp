#include "TgaDecoder.h"

#include "LittleEndian.h"
#include "RowSource.h"

#include <QImage>
#include <algorithm>
#include <span>
#include <vector>

namespace {

const QByteArray Signature("TRUEVISION-XFILE.\0", 18);

// What the extension area of a TGA 2.0 file says of its alpha: -1 when the
// file has none.
int attributesType(const QByteArray &data)
{
    const qint64 size = data.size();
    if (size < 18 + 26 || !data.endsWith(Signature))
        return -1;
    const qint64 at = LittleEndianAt(data, size - 26, 4);
    // The area's own size comes first; the field is its last byte.
    if (at < 18 || at + 495 > size - 26 || LittleEndianAt(data, at, 2) < 495)
        return -1;
    return uchar(data[at + 494]);
}

int scale5(int v)
{
    return (v * 255 + 15) / 31;
}

} // namespace

std::optional<DecodedPicture> TgaDecoder::decode(const QByteArray &data,
                                                 const PictureRequest &request)
{
    const qint64 size = data.size();
    if (size < 18)
        return DecodedPicture::failed(PictureFailure::Corrupt);
    const auto u = [&](qint64 at, int bytes) { return LittleEndianAt(data, at, bytes); };
    const int idLength = int(u(0, 1)), mapType = int(u(1, 1)), type = int(u(2, 1));
    const int mapFirst = int(u(3, 2)), mapLength = int(u(5, 2)), mapBits = int(u(7, 1));
    const int width = int(u(12, 2)), height = int(u(14, 2)), depth = int(u(16, 1));
    const int descriptor = int(u(17, 1));
    const QString name = QStringLiteral("TGA");

    // Variants of the format's first version that later ones dropped.
    switch (descriptor >> 6) {
    case 1:
    case 2:
        return DecodedPicture::unsupported(name, QStringLiteral("чередование строк"));
    case 3:
        return DecodedPicture::failed(PictureFailure::Corrupt);
    }
    if (type == 32 || type == 33)
        return DecodedPicture::unsupported(name, type == 32
                                                     ? QStringLiteral("сжатие Хаффмана")
                                                     : QStringLiteral("сжатие квадродеревом"));
    if (type == 0)
        return DecodedPicture::unsupported(name, QStringLiteral("файл без изображения"));

    const bool rle = type & 8;
    const int kind = type & ~8;
    const bool valid = [&] {
        if (mapType > 1 || width == 0 || height == 0 || type > 11)
            return false;
        switch (kind) {
        case 1:
            return mapType == 1 && (depth == 8 || depth == 16) &&
                   (mapBits == 15 || mapBits == 16 || mapBits == 24 || mapBits == 32);
        case 2:
            return depth == 15 || depth == 16 || depth == 24 || depth == 32;
        case 3:
            return depth == 8 || depth == 16;
        default:
            return false;
        }
    }();
    if (!valid)
        return DecodedPicture::failed(PictureFailure::Corrupt);

    // Alpha where the pixels have room for it and the file says it is alpha:
    // the extension area, else the header's count of attribute bits.
    const int attributes = attributesType(data);
    const int colourBits = kind == 1 ? mapBits : depth;
    const bool hasChannel = colourBits == 16 || colourBits == 32;
    bool alpha = hasChannel &&
                 (attributes >= 0 ? attributes == 3 || attributes == 4 : (descriptor & 15) > 0);
    const bool premultiplied = attributes == 4;

    const auto colour = [&](const uchar *p, int bits) -> QRgb {
        switch (bits) {
        case 15:
        case 16: {
            const int v = p[0] | p[1] << 8;
            const int a = alpha && bits == 16 ? (v & 0x8000 ? 255 : 0) : 255;
            return qRgba(scale5(v >> 10 & 31), scale5(v >> 5 & 31), scale5(v & 31), a);
        }
        case 24:
            return qRgb(p[2], p[1], p[0]);
        default:
            return qRgba(p[2], p[1], p[0], alpha ? p[3] : 255);
        }
    };

    qint64 at = 18 + idLength;
    std::vector<QRgb> map;
    if (mapType == 1) {
        const int entryBytes = (mapBits + 7) / 8;
        if (at + qint64(mapLength) * entryBytes > size)
            return DecodedPicture::failed(PictureFailure::Corrupt);
        if (kind == 1)
            for (int i = 0; i < mapLength; ++i)
                map.push_back(colour(reinterpret_cast<const uchar *>(data.constData()) + at +
                                         qint64(i) * entryBytes,
                                     mapBits));
        at += qint64(mapLength) * entryBytes; // a true-colour file's map is skipped
    }

    const QSize fullSize(width, height);
    if (qint64(width) * height * 4 > request.memoryLimit)
        return DecodedPicture::failed(PictureFailure::TooLarge, fullSize);
    const int pixelBytes = (depth + 7) / 8;
    const auto pixel = [&](const uchar *p) -> QRgb {
        switch (kind) {
        case 1: {
            const int index = (depth == 8 ? p[0] : p[0] | p[1] << 8) - mapFirst;
            return index >= 0 && index < int(map.size()) ? map[size_t(index)] : qRgb(0, 0, 0);
        }
        case 3:
            return qRgba(p[0], p[0], p[0], depth == 16 && alpha ? p[1] : 255);
        default:
            return colour(p, depth);
        }
    };

    // The picture the right way up: bit 4 of the descriptor says the rows run
    // right to left, bit 5 that the top row comes first.
    QImage image(fullSize, QImage::Format_ARGB32);
    if (image.isNull())
        return DecodedPicture::failed(PictureFailure::TooLarge, fullSize);
    // Of 32-bit pixels, a row's bytes are its pixels: no padding.
    const auto pixels = std::span(reinterpret_cast<QRgb *>(image.bits()), size_t(width) * height);
    const bool rightToLeft = descriptor & 0x10, topFirst = descriptor & 0x20;
    const qint64 count = qint64(width) * height;
    const auto place = [&](qint64 n, QRgb c) {
        const qint64 row = n / width, column = n % width;
        const qint64 x = rightToLeft ? width - 1 - column : column;
        const qint64 y = topFirst ? row : height - 1 - row;
        pixels[size_t(y * width + x)] = c;
    };
    const auto *p = reinterpret_cast<const uchar *>(data.constData()) + at;
    const uchar *const end = reinterpret_cast<const uchar *>(data.constData()) + size;
    if (!rle) {
        if (end - p < count * pixelBytes)
            return DecodedPicture::failed(PictureFailure::Corrupt);
        for (qint64 n = 0; n < count; ++n, p += pixelBytes)
            place(n, pixel(p));
    } else {
        // Packets of the first version of the format run on across rows.
        for (qint64 n = 0; n < count;) {
            if (p >= end)
                return DecodedPicture::failed(PictureFailure::Corrupt);
            const int header = *p++;
            const qint64 length = qMin<qint64>((header & 0x7F) + 1, count - n);
            if (header & 0x80) {
                if (end - p < pixelBytes)
                    return DecodedPicture::failed(PictureFailure::Corrupt);
                const QRgb c = pixel(p);
                p += pixelBytes;
                for (qint64 i = 0; i < length; ++i)
                    place(n++, c);
            } else {
                if (end - p < length * pixelBytes)
                    return DecodedPicture::failed(PictureFailure::Corrupt);
                for (qint64 i = 0; i < length; ++i, p += pixelBytes)
                    place(n++, pixel(p));
            }
        }
    }

    if (alpha) {
        if (attributes < 0 &&
            std::all_of(pixels.begin(), pixels.end(), [](QRgb c) { return qAlpha(c) == 0; })) {
            // Writers that count attribute bits and leave them all zero mean
            // no alpha: a picture all transparent is never what they meant.
            for (QRgb &c : pixels)
                c |= 0xFF000000;
            alpha = false;
        } else if (premultiplied) {
            for (QRgb &c : pixels)
                c = qUnpremultiply(c);
        }
    }
    return DecodeWhole(std::move(image), alpha, request);
}
