#include "Dib.h"

#include "LittleEndian.h"
#include "PictureFormat.h"
#include "RowSource.h"

#include <algorithm>
#include <bit>

namespace {

// Of an icon's 32-bit pixels: whether any has alpha, which makes its AND mask moot.
bool anyAlpha(const uchar *pixels, qint64 stride, int width, int height)
{
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (pixels[y * stride + x * 4 + 3])
                return true;
    return false;
}

// A field of a pixel, of the given maximum, on 0..255, rounded.
int scaled(quint64 field, quint64 max)
{
    return int(qMin<quint64>(255, (field * 255 + max / 2) / max));
}

} // namespace

Dib Dib::ofBmp(const QByteArray &data, qint64 infoAt, qint64 pixelsAt)
{
    Dib dib(data);
    dib.readHeader(infoAt, pixelsAt, false);
    return dib;
}

Dib Dib::ofIcon(const QByteArray &data, qint64 infoAt)
{
    Dib dib(data);
    dib.readHeader(infoAt, -1, true);
    return dib;
}

void Dib::fail(Status status, const QString &variant)
{
    m_status = status;
    m_variant = variant;
}

void Dib::readHeader(qint64 infoAt, qint64 pixelsAt, bool icon)
{
    const qint64 size = m_data.size();
    const auto u = [&](qint64 at, int bytes) { return LittleEndianAt(m_data, infoAt + at, bytes); };
    if (infoAt < 0 || infoAt + 4 > size)
        return fail(Status::Damaged);
    const qint64 infoSize = u(0, 4);
    if (infoSize < 12 || infoAt + infoSize > size)
        return fail(Status::Damaged);

    qint64 width, height;
    quint32 compression = 0;
    qint64 declaredColours = 0;
    int entryBytes = 4;
    // OS/2 2.x headers run from 16 to 64 bytes, any fields past the size
    // left out; the sizes Windows uses are Windows'.
    const bool os2 =
        infoSize == 12 || (infoSize <= 64 && infoSize != 40 && infoSize != 52 && infoSize != 56);
    if (infoSize == 12) {
        width = u(4, 2);
        height = u(6, 2);
        m_bits = int(u(10, 2));
        entryBytes = 3;
    } else if (infoSize < 16) {
        return fail(Status::Damaged);
    } else {
        width = qint32(u(4, 4));
        height = qint32(u(8, 4));
        m_bits = int(u(14, 2));
        compression = infoSize >= 20 ? u(16, 4) : 0;
        declaredColours = infoSize >= 36 ? u(32, 4) : 0;
    }
    m_topDown = height < 0;
    height = qAbs(height);
    if (icon)
        height /= 2; // the AND mask is the other half
    if (width <= 0 || height <= 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
        return fail(Status::Damaged);
    m_width = int(width);
    m_height = int(height);

    int maskCount = 0; // masks after the header
    bool bitFields = false;
    switch (compression) {
    case 0:
        break;
    case 1:
        m_coding = Coding::Rle8;
        break;
    case 2:
        m_coding = Coding::Rle4;
        break;
    case 3:
        // OS/2's is one-bit modified Huffman; Windows' are bit fields.
        if (m_bits == 1)
            return fail(Status::NotRead, QStringLiteral("сжатие Хаффмана из OS/2"));
        bitFields = true;
        maskCount = infoSize >= 52 && !os2 ? 0 : 3;
        break;
    case 4:
        // OS/2's 24-bit run-length coding; Windows' JPEG has no bit count.
        m_coding = m_bits == 24 ? Coding::Rle24 : Coding::Jpeg;
        break;
    case 5:
        m_coding = Coding::Png;
        break;
    case 6: // bit fields with alpha, the four masks after the header
        bitFields = true;
        maskCount = infoSize >= 56 && !os2 ? 0 : 4;
        break;
    case 11:
    case 12:
    case 13:
        return fail(Status::NotRead, QStringLiteral("CMYK"));
    default:
        return fail(Status::Damaged);
    }
    if (icon && m_coding != Coding::Plain)
        return fail(Status::NotRead, QStringLiteral("сжатый рисунок в значке"));

    const bool valid = [&] {
        switch (m_coding) {
        case Coding::Rle8:
            return m_bits == 8;
        case Coding::Rle4:
            return m_bits == 4;
        case Coding::Rle24:
            return true;
        case Coding::Jpeg:
        case Coding::Png:
            return m_bits == 0;
        case Coding::Plain:
            break;
        }
        if (bitFields)
            return m_bits == 16 || m_bits == 32;
        return m_bits == 1 || m_bits == 2 || m_bits == 4 || m_bits == 8 || m_bits == 16 ||
               m_bits == 24 || m_bits == 32 || m_bits == 64;
    }();
    if (!valid)
        return fail(Status::Damaged);
    if (m_bits == 64)
        return fail(Status::NotRead, QStringLiteral("64 бита на точку"));

    qint64 paletteAt = infoAt + infoSize;
    if (bitFields) {
        // After a BITMAPINFOHEADER (and in every OS/2 one); inside the later ones.
        const qint64 masksAt = maskCount > 0 ? paletteAt : infoAt + 40;
        if (!readMasks(masksAt, maskCount > 0 ? maskCount : infoSize >= 56 ? 4 : 3))
            return fail(Status::Damaged);
        paletteAt += 4 * maskCount;
    } else if (m_bits == 16) {
        setMasks({0x7C00, 0x03E0, 0x001F, 0});
    } else if (m_bits == 32) {
        setMasks({0xFF0000, 0xFF00, 0xFF, 0});
    }

    // The palette: as many entries as the header says (all the bit count
    // allows when it says none), of those what lies before the pixels.
    qint64 entries = 0;
    const bool indexed = m_bits <= 8 && (m_coding == Coding::Plain || m_coding == Coding::Rle4 ||
                                         m_coding == Coding::Rle8);
    if (indexed) {
        entries =
            declaredColours > 0 ? qMin(declaredColours, qint64(1) << m_bits) : qint64(1) << m_bits;
    } else if (icon) {
        entries = declaredColours; // a packed bitmap's optional table, before its pixels
    }
    if (icon || pixelsAt < paletteAt || pixelsAt > size) {
        // An icon's pixels follow its table; an offset into the headers, or
        // past the end, gives way to the file's own count.
        pixelsAt = paletteAt + entries * entryBytes;
    } else {
        entries = qMin(entries, (pixelsAt - paletteAt) / entryBytes);
    }
    if (pixelsAt > size || paletteAt + entries * entryBytes > size)
        return fail(Status::Damaged);
    if (indexed)
        readPalette(paletteAt, entries, entryBytes);
    m_pixelsAt = pixelsAt;
    m_pixelBytes = size - pixelsAt;
    if (m_coding == Coding::Jpeg || m_coding == Coding::Png) {
        const qint64 declared = infoSize >= 24 ? u(20, 4) : 0;
        if (declared > 0 && declared < m_pixelBytes)
            m_pixelBytes = declared;
        return;
    }
    if (m_coding != Coding::Plain)
        return;

    // Plain rows must all be there: a file cut short is damaged.
    m_stride = (width * m_bits + 31) / 32 * 4;
    const qint64 lastRow = (width * m_bits + 7) / 8;
    if (pixelsAt + m_stride * (height - 1) + lastRow > size)
        return fail(Status::Damaged);
    if (!icon) {
        m_alpha = m_masks[3] != 0;
        return;
    }
    // An icon's transparency: its alpha, where its 32-bit pixels have any;
    // else its AND mask, which a 32-bit icon may leave out.
    if (m_bits == 32 && !bitFields &&
        anyAlpha(reinterpret_cast<const uchar *>(m_data.constData()) + pixelsAt, m_stride, m_width,
                 m_height)) {
        setMasks({0xFF0000, 0xFF00, 0xFF, 0xFF000000});
        m_alpha = true;
        return;
    }
    m_maskStride = (width + 31) / 32 * 4;
    const qint64 maskAt = pixelsAt + m_stride * height;
    if (maskAt + m_maskStride * height <= size) {
        m_maskAt = maskAt;
        m_alpha = true;
    } else if (m_bits != 32) {
        return fail(Status::Damaged);
    }
}

bool Dib::readMasks(qint64 at, int count)
{
    if (at + 4 * count > m_data.size())
        return false;
    std::array<quint32, 4> masks{};
    for (int i = 0; i < count; ++i)
        masks[size_t(i)] = LittleEndianAt(m_data, at + 4 * i, 4);
    setMasks(masks);
    return true;
}

void Dib::setMasks(const std::array<quint32, 4> &masks)
{
    m_masks = masks;
    for (size_t i = 0; i < 4; ++i) {
        m_shifts[i] = masks[i] ? std::countr_zero(masks[i]) : 0;
        m_maxima[i] = masks[i] >> m_shifts[i];
        // Each field scaled from its own range to 0..255, rounded: five bits
        // of 31 are 255, eleven bits of 2047 are 255. A table for fields of
        // up to 16 bits, which are all but unheard-of wider ones.
        m_scales[i].clear();
        if (m_maxima[i] > 0 && m_maxima[i] <= 0xFFFF)
            for (quint32 field = 0; field <= m_maxima[i]; ++field)
                m_scales[i].push_back(uchar(scaled(field, m_maxima[i])));
    }
}

void Dib::readPalette(qint64 at, qint64 entries, int entryBytes)
{
    const auto *p = reinterpret_cast<const uchar *>(m_data.constData()) + at;
    m_palette.clear();
    for (qint64 i = 0; i < entries; ++i, p += entryBytes)
        m_palette.push_back(qRgb(p[2], p[1], p[0]));
    // An index past the palette is black, as Windows shows it.
    m_palette.resize(size_t(1) << m_bits, qRgb(0, 0, 0));
}

QRgb Dib::masked(quint32 value) const
{
    const auto channel = [&](size_t i) {
        const quint32 field = (value & m_masks[i]) >> m_shifts[i];
        if (!m_scales[i].empty())
            return int(m_scales[i][field]);
        return m_maxima[i] ? scaled(field, m_maxima[i]) : 0;
    };
    return qRgba(channel(0), channel(1), channel(2), m_masks[3] ? channel(3) : 255);
}

bool Dib::readRow(int y, QRgb *out) const
{
    if (m_coding != Coding::Plain || m_status != Status::Ok || y < 0 || y >= m_height)
        return false;
    const qint64 row = m_topDown ? y : m_height - 1 - y;
    const qint64 at = m_pixelsAt + m_stride * row;
    if (at + (qint64(m_width) * m_bits + 7) / 8 > m_data.size())
        return false;
    const auto *in = reinterpret_cast<const uchar *>(m_data.constData()) + at;
    const QRgb *palette = m_palette.data();
    const qint64 width = m_width;
    // A loop of its own for each depth: the switch stays out of the pixels.
    switch (m_bits) {
    case 1:
        for (qint64 x = 0; x < width; ++x)
            out[x] = palette[(in[x / 8] >> (7 - x % 8)) & 1];
        break;
    case 2:
        for (qint64 x = 0; x < width; ++x)
            out[x] = palette[(in[x / 4] >> (6 - 2 * (x % 4))) & 3];
        break;
    case 4:
        for (qint64 x = 0; x < width; ++x)
            out[x] = palette[(in[x / 2] >> (x % 2 ? 0 : 4)) & 15];
        break;
    case 8:
        for (qint64 x = 0; x < width; ++x)
            out[x] = palette[in[x]];
        break;
    case 16:
        for (qint64 x = 0; x < width; ++x)
            out[x] = masked(quint32(in[x * 2] | in[x * 2 + 1] << 8));
        break;
    case 24:
        for (qint64 x = 0; x < width; ++x)
            out[x] = qRgb(in[x * 3 + 2], in[x * 3 + 1], in[x * 3]);
        break;
    default:
        if (m_masks == std::array<quint32, 4>{0xFF0000, 0xFF00, 0xFF, 0}) {
            for (qint64 x = 0; x < width; ++x)
                out[x] = qRgb(in[x * 4 + 2], in[x * 4 + 1], in[x * 4]);
        } else {
            for (qint64 x = 0; x < width; ++x, in += 4)
                out[x] = masked(quint32(in[0] | in[1] << 8 | in[2] << 16) | quint32(in[3]) << 24);
        }
        break;
    }
    if (m_maskAt >= 0) {
        const auto *mask =
            reinterpret_cast<const uchar *>(m_data.constData()) + m_maskAt + m_maskStride * row;
        for (qint64 x = 0; x < m_width; ++x)
            if ((mask[x / 8] >> (7 - x % 8)) & 1)
                out[x] = 0;
    }
    return true;
}

bool Dib::expand(QImage &pixels, bool *skipped) const
{
    if (m_status != Status::Ok || pixels.size() != QSize(m_width, m_height) ||
        pixels.format() != QImage::Format_ARGB32 ||
        (m_coding != Coding::Rle4 && m_coding != Coding::Rle8 && m_coding != Coding::Rle24))
        return false;
    const qint64 width = m_width, height = m_height;
    pixels.fill(0);
    const auto *p = reinterpret_cast<const uchar *>(m_data.constData()) + m_pixelsAt;
    const uchar *const end = p + m_pixelBytes;
    qint64 x = 0, row = 0; // of the file, bottom row first unless top-down
    const auto put = [&](QRgb colour) {
        if (x < width && row < height)
            reinterpret_cast<QRgb *>(pixels.scanLine(int(m_topDown ? row : height - 1 - row)))[x] =
                colour;
        ++x;
    };
    const QRgb *palette = m_palette.data();
    const int pixelBytes = m_coding == Coding::Rle24 ? 3 : 1;
    bool ended = false;
    while (!ended && row < height) {
        if (end - p < 2)
            break;
        const int count = p[0];
        if (count > 0) {
            // A run: one index (two, alternating, of four bits) or one colour.
            if (end - p < 1 + pixelBytes)
                break;
            const uchar *v = p + 1;
            for (int i = 0; i < count; ++i) {
                if (m_coding == Coding::Rle24)
                    put(qRgb(v[2], v[1], v[0]));
                else if (m_coding == Coding::Rle4)
                    put(palette[i % 2 ? v[0] & 15 : v[0] >> 4]);
                else
                    put(palette[v[0]]);
            }
            p += 1 + pixelBytes;
            continue;
        }
        const int code = p[1];
        p += 2;
        switch (code) {
        case 0: // end of the row
            x = 0;
            ++row;
            break;
        case 1: // end of the picture
            ended = true;
            break;
        case 2: // a move right and up, over pixels left as they are
            if (end - p < 2)
                return false;
            x += p[0];
            row += p[1];
            p += 2;
            break;
        default: { // as many pixels as the code, stored, to a 16-bit boundary
            const qint64 bytes =
                m_coding == Coding::Rle4 ? (code + 1) / 2 : qint64(code) * pixelBytes;
            if (end - p < bytes)
                return false;
            for (int i = 0; i < code; ++i) {
                if (m_coding == Coding::Rle24)
                    put(qRgb(p[i * 3 + 2], p[i * 3 + 1], p[i * 3]));
                else if (m_coding == Coding::Rle4)
                    put(palette[i % 2 ? p[i / 2] & 15 : p[i / 2] >> 4]);
                else
                    put(palette[p[i]]);
            }
            p += bytes + bytes % 2;
            break;
        }
        }
    }
    // Codes that stop short of the last row are a file cut short; a writer
    // that leaves out the final end code after the last row is not.
    if (!ended && row < height && !(row == height - 1 && x >= width))
        return false;
    const auto *all = reinterpret_cast<const QRgb *>(pixels.constBits());
    *skipped = std::any_of(all, all + width * height, [](QRgb c) { return qAlpha(c) == 0; });
    return true;
}

DecodedPicture Dib::decode(const QString &formatName, const PictureRequest &request) const
{
    switch (m_status) {
    case Status::Damaged:
        return DecodedPicture::failed(PictureFailure::Corrupt);
    case Status::NotRead:
        return DecodedPicture::unsupported(formatName, m_variant);
    case Status::Ok:
        break;
    }
    const QSize size(m_width, m_height);
    switch (m_coding) {
    case Coding::Plain:
        return DecodeRows(size, m_alpha, request,
                          [this](int y, QRgb *row) { return readRow(y, row); });
    case Coding::Jpeg:
    case Coding::Png: {
        // A whole file of its own, decoded by its own decoder.
        const QByteArray file =
            QByteArray::fromRawData(m_data.constData() + m_pixelsAt, m_pixelBytes);
        const PictureFormat *format = DetectPictureFormat(file.left(PictureHeadSize));
        const char *expected = m_coding == Coding::Jpeg ? "JPEG" : "PNG";
        if (!format || qstrcmp(format->name, expected) != 0)
            return DecodedPicture::failed(PictureFailure::Corrupt);
        return DecodeAs(*format, file, request);
    }
    case Coding::Rle4:
    case Coding::Rle8:
    case Coding::Rle24:
        break;
    }
    // Run-length codes may move over pixels, up and to the right: decoded whole.
    if (qint64(m_width) * m_height * 4 > request.memoryLimit)
        return DecodedPicture::failed(PictureFailure::TooLarge, size);
    QImage pixels(size, QImage::Format_ARGB32);
    if (pixels.isNull())
        return DecodedPicture::failed(PictureFailure::TooLarge, size);
    bool skipped = false;
    if (!expand(pixels, &skipped))
        return DecodedPicture::failed(PictureFailure::Corrupt);
    return DecodeWhole(std::move(pixels), skipped, request);
}
