#include "TiffDecoder.h"

#include "ColourProfile.h"
#include "DecodeProgress.h"
#include "RowScaler.h"

#include <QSet>
#include <cmath>
#include <cstring>
#include <memory>
#include <qfloat16.h>
#include <tiffio.h>
#include <variant>
#include <vector>

namespace {

const QString FormatName = QStringLiteral("TIFF");

// A few bytes of the file read otherwise than they stand (see rowsPerStripRepairs).
struct Patch
{
    toff_t at;
    QByteArray bytes;
};

struct Source
{
    const QByteArray &data;
    toff_t at = 0;
    std::vector<Patch> patches;
};

tsize_t readProc(thandle_t handle, tdata_t out, tsize_t length)
{
    auto *source = static_cast<Source *>(handle);
    const toff_t size = toff_t(source->data.size());
    const tsize_t n =
        source->at >= size ? 0 : tsize_t(qMin<toff_t>(toff_t(length), size - source->at));
    std::memcpy(out, source->data.constData() + source->at, size_t(n));
    for (const Patch &patch : source->patches) {
        const toff_t end = patch.at + toff_t(patch.bytes.size());
        const toff_t from = qMax(patch.at, source->at), to = qMin(end, source->at + toff_t(n));
        for (toff_t at = from; at < to; ++at)
            static_cast<char *>(out)[at - source->at] = patch.bytes[qsizetype(at - patch.at)];
    }
    source->at += toff_t(n);
    return n;
}

tsize_t writeProc(thandle_t, tdata_t, tsize_t)
{
    return 0;
}

toff_t seekProc(thandle_t handle, toff_t offset, int whence)
{
    auto *source = static_cast<Source *>(handle);
    if (whence == SEEK_CUR)
        offset += source->at;
    else if (whence == SEEK_END)
        offset += toff_t(source->data.size());
    source->at = offset;
    return offset;
}

int closeProc(thandle_t)
{
    return 0;
}

toff_t sizeProc(thandle_t handle)
{
    return toff_t(static_cast<Source *>(handle)->data.size());
}

int mapProc(thandle_t, tdata_t *, toff_t *)
{
    return 0;
}

void unmapProc(thandle_t, tdata_t, toff_t) {}

struct Closer
{
    void operator()(TIFF *tiff) const { TIFFClose(tiff); }
};

// RowsPerStrip is any number of rows at least the picture's height when a
// plane is one strip; libtiff counts strips in 32 bits and refuses the
// directory when that count overflows to none (a value within the height of
// 2^32), as it does a RowsPerStrip of 0 (a 16-bit count that wrapped). The
// value is read as the strips stand: one a plane, or as many as there are.
std::vector<Patch> rowsPerStripRepairs(const QByteArray &data)
{
    std::vector<Patch> patches;
    if (data.size() < 16 || (data[0] != 'I' && data[0] != 'M'))
        return patches;
    const bool bigEndian = data[0] == 'M';
    const auto get = [&](quint64 at, int bytes) -> quint64 {
        if (at > quint64(data.size()) || quint64(data.size()) - at < quint64(bytes))
            return 0;
        quint64 value = 0;
        for (int i = 0; i < bytes; ++i) {
            const int byte = uchar(data[qsizetype(at) + (bigEndian ? i : bytes - 1 - i)]);
            value = value << 8 | quint64(byte);
        }
        return value;
    };
    const bool big = get(2, 2) == 43;
    const int countBytes = big ? 8 : 2, entryBytes = big ? 20 : 12, fieldBytes = big ? 8 : 4;
    QSet<quint64> seen;
    quint64 budget = quint64(1) << 20; // entries looked at, however the directories overlap
    for (quint64 ifd = get(big ? 8 : 4, fieldBytes); ifd != 0 && !seen.contains(ifd);) {
        seen.insert(ifd);
        const quint64 entries = get(ifd, countBytes);
        if (entries == 0 || entries > 4096 || entries > budget)
            break;
        budget -= entries;
        quint64 height = 0, stripCount = 0, samples = 1, planar = PLANARCONFIG_CONTIG;
        quint64 rowsAt = 0, rows = 0;
        int rowsBytes = 0;
        bool tiled = false;
        for (quint64 i = 0; i < entries; ++i) {
            const quint64 entry = ifd + quint64(countBytes) + i * quint64(entryBytes);
            const quint64 tag = get(entry, 2), type = get(entry + 2, 2);
            const quint64 count = get(entry + 4, fieldBytes);
            const quint64 valueAt = entry + 4 + quint64(fieldBytes);
            const int bytes = type == TIFF_SHORT   ? 2
                              : type == TIFF_LONG  ? 4
                              : type == TIFF_LONG8 ? 8
                                                   : 0;
            const quint64 value = bytes && bytes <= fieldBytes ? get(valueAt, bytes) : 0;
            switch (tag) {
            case TIFFTAG_IMAGELENGTH:
                height = value;
                break;
            case TIFFTAG_ROWSPERSTRIP:
                if (count == 1 && bytes && bytes <= fieldBytes) {
                    rowsAt = valueAt;
                    rows = value;
                    rowsBytes = bytes;
                }
                break;
            case TIFFTAG_STRIPOFFSETS:
                stripCount = count;
                break;
            case TIFFTAG_SAMPLESPERPIXEL:
                samples = qMax<quint64>(1, value);
                break;
            case TIFFTAG_PLANARCONFIG:
                planar = value;
                break;
            case TIFFTAG_TILEWIDTH:
            case TIFFTAG_TILELENGTH:
                tiled = true;
                break;
            default:
                break;
            }
        }
        const bool overflows =
            rows != 0xFFFFFFFF && rows <= 0xFFFFFFFF && height + rows - 1 >= 0xFFFFFFFF;
        if (rowsBytes && !tiled && height > 0 && height <= 0xFFFFFFFF && (rows == 0 || overflows)) {
            const quint64 perPlane =
                stripCount / (planar == PLANARCONFIG_SEPARATE ? samples : quint64(1));
            quint64 repaired =
                rows == 0 && perPlane > 1 ? (height + perPlane - 1) / perPlane : 0xFFFFFFFF;
            if (rowsBytes == 2)
                repaired = qMin(repaired, height);
            if (repaired < (quint64(1) << (8 * qMin(rowsBytes, 4))) || rowsBytes == 8) {
                QByteArray bytes(rowsBytes, '\0');
                for (int i = 0; i < rowsBytes; ++i)
                    bytes[bigEndian ? rowsBytes - 1 - i : i] = char(repaired >> (8 * i));
                patches.push_back({toff_t(rowsAt), bytes});
            }
        }
        ifd = get(ifd + quint64(countBytes) + entries * quint64(entryBytes), fieldBytes);
    }
    return patches;
}

// What a directory says of its samples.
struct Directory
{
    uint32_t width = 0, height = 0;
    uint16_t bits = 1, samples = 1, format = SAMPLEFORMAT_UINT;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG;
    uint16_t compression = COMPRESSION_NONE, orientation = ORIENTATION_TOPLEFT;
    uint16_t inkSet = INKSET_CMYK, extra = 0;
    const uint16_t *extraKinds = nullptr;
    bool tiled = false;
    uint32_t tileWidth = 0, tileLength = 0, rowsPerStrip = 0;
};

Directory readDirectory(TIFF *tiff)
{
    Directory d;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &d.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &d.height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &d.bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &d.samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &d.format);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &d.planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &d.compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &d.orientation);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &d.inkSet);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &d.extra, &d.extraKinds);
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &d.photometric))
        d.photometric = d.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    d.tiled = TIFFIsTiled(tiff);
    if (d.tiled) {
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &d.tileWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &d.tileLength);
    } else {
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &d.rowsPerStrip);
    }
    if (d.format == SAMPLEFORMAT_VOID)
        d.format = SAMPLEFORMAT_UINT;
    return d;
}

QString compressionName(uint16_t compression)
{
    switch (compression) {
    case 33003:
    case 33004:
    case 33005:
    case 34712:
        return QStringLiteral("JPEG 2000");
    case 50002:
        return QStringLiteral("JPEG XL");
    default:
        return QString::number(compression);
    }
}

// The colour model of samples this decoder reads itself.
enum class Model
{
    Grey,
    GreyInverted,
    Rgb,
    Cmyk,
    CieLab,
    IccLab,
};

struct SampleLayout
{
    Model model = Model::Grey;
    int channels = 1;
    int alpha = -1; // the sample that holds it, or none
    bool associated = false;
};

// libtiff's RGBA interface reads these right: every photometric but Lab (it
// converts Lab for a D65 white, where TIFF's Lab is D50: a yellow cast), in
// 1, 2, 4, 8 or 16 unsigned bits, CMYK in 8. Its pixels come premultiplied.
bool rgbaReadsRight(TIFF *tiff, const Directory &d)
{
    if (d.photometric == PHOTOMETRIC_CIELAB || d.photometric == PHOTOMETRIC_ICCLAB ||
        d.photometric == PHOTOMETRIC_ITULAB || d.format != SAMPLEFORMAT_UINT)
        return false;
    if (d.bits != 1 && d.bits != 2 && d.bits != 4 && d.bits != 8 && d.bits != 16)
        return false;
    if (d.photometric == PHOTOMETRIC_SEPARATED && d.bits != 8)
        return false;
    char message[1024];
    return TIFFRGBAImageOK(tiff, message);
}

// How the samples are read here, or why they cannot be: the variant named
// as the user would know it.
std::variant<SampleLayout, QString> sampleLayout(const Directory &d)
{
    SampleLayout layout;
    switch (d.photometric) {
    case PHOTOMETRIC_MINISBLACK:
        layout.model = Model::Grey;
        break;
    case PHOTOMETRIC_MINISWHITE:
        layout.model = Model::GreyInverted;
        break;
    case PHOTOMETRIC_RGB:
        layout.model = Model::Rgb;
        layout.channels = 3;
        break;
    case PHOTOMETRIC_SEPARATED:
        if (d.inkSet != INKSET_CMYK)
            return QStringLiteral("краски, кроме CMYK");
        layout.model = Model::Cmyk;
        layout.channels = 4;
        break;
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
        layout.model = d.photometric == PHOTOMETRIC_CIELAB ? Model::CieLab : Model::IccLab;
        // L* alone is a grey picture in Lab.
        layout.channels = d.samples - d.extra >= 3 ? 3 : 1;
        if (d.format == SAMPLEFORMAT_IEEEFP ? d.bits != 32 : d.bits != 8 && d.bits != 16)
            return QStringLiteral("L*a*b*, %1 бит").arg(d.bits);
        break;
    case PHOTOMETRIC_ITULAB:
        return QStringLiteral("ITU L*a*b*");
    case PHOTOMETRIC_PALETTE:
        return QStringLiteral("палитра, %1 бит").arg(d.bits);
    case PHOTOMETRIC_YCBCR:
        return QStringLiteral("YCbCr, %1 бит").arg(d.bits);
    case PHOTOMETRIC_MASK:
        return QStringLiteral("маска");
    case PHOTOMETRIC_LOGL:
    case PHOTOMETRIC_LOGLUV:
        return QStringLiteral("LogLuv");
    case PHOTOMETRIC_CFA:
        return QStringLiteral("мозаика CFA");
    default:
        return QStringLiteral("фотометрия %1").arg(d.photometric);
    }
    switch (d.format) {
    case SAMPLEFORMAT_UINT:
        if (d.bits < 1 || d.bits > 32)
            return QStringLiteral("%1 бит на отсчёт").arg(d.bits);
        break;
    case SAMPLEFORMAT_INT:
        if (d.bits != 8 && d.bits != 16 && d.bits != 32)
            return QStringLiteral("целые со знаком, %1 бит").arg(d.bits);
        break;
    case SAMPLEFORMAT_IEEEFP:
        if (d.bits != 16 && d.bits != 32 && d.bits != 64)
            return QStringLiteral("числа с плавающей точкой, %1 бит").arg(d.bits);
        break;
    case SAMPLEFORMAT_COMPLEXINT:
    case SAMPLEFORMAT_COMPLEXIEEEFP:
        return QStringLiteral("комплексные отсчёты");
    default:
        return QStringLiteral("формат отсчётов %1").arg(d.format);
    }
    if (d.samples < layout.channels)
        return QStringLiteral("отсчётов на точку: %1").arg(d.samples);
    if (d.samples > layout.channels && d.extra > 0 && d.extraKinds &&
        (d.extraKinds[0] == EXTRASAMPLE_ASSOCALPHA || d.extraKinds[0] == EXTRASAMPLE_UNASSALPHA)) {
        layout.alpha = layout.channels;
        layout.associated = d.extraKinds[0] == EXTRASAMPLE_ASSOCALPHA;
    }
    return layout;
}

// One sample of a row as the number it stores, after libtiff has decoded the
// strip: 8, 16, 24, 32 and 64 bits in the machine's order, other widths packed
// most significant bit first.
class SampleValues
{
public:
    explicit SampleValues(const Directory &d) : m_bits(d.bits), m_format(d.format)
    {
        if (m_format == SAMPLEFORMAT_INT)
            m_offset = std::ldexp(1.0, m_bits - 1);
        if (m_format != SAMPLEFORMAT_IEEEFP)
            m_scale = 1.0 / (std::ldexp(1.0, m_bits) - 1);
    }

    double at(const uchar *row, qint64 index) const
    {
        switch (m_format) {
        case SAMPLEFORMAT_IEEEFP:
            if (m_bits == 16) {
                qfloat16 value;
                std::memcpy(&value, row + index * 2, 2);
                return double(float(value));
            }
            if (m_bits == 32) {
                float value;
                std::memcpy(&value, row + index * 4, 4);
                return double(value);
            }
            {
                double value;
                std::memcpy(&value, row + index * 8, 8);
                return value;
            }
        case SAMPLEFORMAT_INT:
            if (m_bits == 8)
                return double(qint8(row[index]));
            if (m_bits == 16) {
                qint16 value;
                std::memcpy(&value, row + index * 2, 2);
                return double(value);
            }
            {
                qint32 value;
                std::memcpy(&value, row + index * 4, 4);
                return double(value);
            }
        default:
            return double(unsignedAt(row, index));
        }
    }

    // The sample's bits as an unsigned number, whatever its format.
    quint32 unsignedAt(const uchar *row, qint64 index) const
    {
        switch (m_bits) {
        case 8:
            return row[index];
        case 16: {
            quint16 value;
            std::memcpy(&value, row + index * 2, 2);
            return value;
        }
        case 24: {
            const uchar *p = row + index * 3;
            return QSysInfo::ByteOrder == QSysInfo::LittleEndian
                       ? quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16
                       : quint32(p[2]) | quint32(p[1]) << 8 | quint32(p[0]) << 16;
        }
        case 32: {
            quint32 value;
            std::memcpy(&value, row + index * 4, 4);
            return value;
        }
        default: {
            const qint64 bit = index * m_bits;
            const uchar *p = row + bit / 8;
            const int skip = int(bit % 8), span = (skip + m_bits + 7) / 8;
            quint64 window = 0;
            for (int i = 0; i < span; ++i)
                window = window << 8 | p[i];
            return quint32((window >> (span * 8 - skip - m_bits)) & ((quint64(1) << m_bits) - 1));
        }
        }
    }

    // The sample as a share of its range: unsigned from 0 to its largest,
    // signed from its least to its largest, floating point from 0 to 1.
    double unit(const uchar *row, qint64 index) const
    {
        const double share = (at(row, index) + m_offset) * m_scale;
        return std::isnan(share) ? 0.0 : qBound(0.0, share, 1.0);
    }

    int bits() const { return m_bits; }
    int format() const { return m_format; }

private:
    int m_bits;
    int m_format;
    double m_offset = 0.0, m_scale = 1.0;
};

uchar toByte(double share)
{
    return uchar(std::lround(qBound(0.0, share, 1.0) * 255.0));
}

// sRGB's curve, from linear light in 65536 steps to 8 bits.
uchar srgbByte(double linear)
{
    static const std::vector<uchar> curve = [] {
        std::vector<uchar> table(65536);
        for (size_t i = 0; i < table.size(); ++i) {
            const double v = double(i) / 65535.0;
            table[i] = toByte(v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055);
        }
        return table;
    }();
    return curve[size_t(std::lround(qBound(0.0, linear, 1.0) * 65535.0))];
}

// TIFF's CIELab is relative to D50, the white of the ICC connection space:
// L*a*b* to XYZ by the CIE's formulas, then to linear sRGB by sRGB's matrix
// adapted to D50 by Bradford's transform, as ICC profiles of sRGB hold it.
// lcms2 answers the same within one level, at several times the cost.
void labToSrgb(const double *lab, uchar *bgra)
{
    const double fy = (lab[0] + 16.0) / 116.0, fx = fy + lab[1] / 500.0, fz = fy - lab[2] / 200.0;
    const auto inverse = [](double t) {
        constexpr double delta = 6.0 / 29.0;
        return t > delta ? t * t * t : 3.0 * delta * delta * (t - 4.0 / 29.0);
    };
    const double x = 0.9642 * inverse(fx), y = inverse(fy), z = 0.8249 * inverse(fz);
    bgra[2] = srgbByte(3.1338561 * x - 1.6168667 * y - 0.4906146 * z);
    bgra[1] = srgbByte(-0.9787684 * x + 1.9161415 * y + 0.0334540 * z);
    bgra[0] = srgbByte(0.0719453 * x - 0.2289914 * y + 1.4052427 * z);
}

// The samples of a row turned into B, G, R, A, not premultiplied.
class SampleConverter
{
public:
    SampleConverter(const Directory &d, const SampleLayout &layout)
        : m_values(d), m_layout(layout), m_width(d.width),
          m_separate(d.planar == PLANARCONFIG_SEPARATE && d.samples > 1), m_samples(d.samples)
    {}

    // planes: the row in each plane (one when the samples are contiguous).
    void convert(const uchar *const *planes, uchar *bgra)
    {
        for (qint64 x = 0; x < m_width; ++x) {
            uchar *out = bgra + x * 4;
            double alpha = 1.0;
            if (m_layout.alpha >= 0)
                alpha = m_values.unit(row(planes, m_layout.alpha), index(x, m_layout.alpha));
            out[3] = toByte(alpha);
            // Associated alpha: the colours are stored multiplied by it.
            const double divisor = m_layout.associated ? alpha : 1.0;
            const auto channel = [&](int sample) {
                if (divisor <= 0.0)
                    return 0.0;
                return qMin(1.0, m_values.unit(row(planes, sample), index(x, sample)) / divisor);
            };
            switch (m_layout.model) {
            case Model::Grey:
            case Model::GreyInverted: {
                double grey = channel(0);
                if (m_layout.model == Model::GreyInverted)
                    grey = 1.0 - grey;
                out[0] = out[1] = out[2] = toByte(grey);
                break;
            }
            case Model::Rgb:
                out[2] = toByte(channel(0));
                out[1] = toByte(channel(1));
                out[0] = toByte(channel(2));
                break;
            case Model::Cmyk: {
                // As libtiff turns 8-bit CMYK, so both depths agree.
                const double white = 1.0 - channel(3);
                out[2] = toByte((1.0 - channel(0)) * white);
                out[1] = toByte((1.0 - channel(1)) * white);
                out[0] = toByte((1.0 - channel(2)) * white);
                break;
            }
            case Model::CieLab:
            case Model::IccLab: {
                double lab[3];
                labAt(planes, x, divisor, lab);
                labToSrgb(lab, out);
                break;
            }
            }
        }
    }

private:
    const uchar *row(const uchar *const *planes, int sample) const
    {
        return m_separate ? planes[sample] : planes[0];
    }
    qint64 index(qint64 x, int sample) const { return m_separate ? x : x * m_samples + sample; }

    // L* from 0 to 100, a* and b* as they are. CIELab stores a* and b* signed,
    // ICCLab offset by half their range; in 16 bits ICCLab's L* runs to 0xFF00.
    void labAt(const uchar *const *planes, qint64 x, double divisor, double *lab) const
    {
        const int bits = m_values.bits();
        const bool floating = m_values.format() == SAMPLEFORMAT_IEEEFP;
        const auto raw = [&](int sample) {
            return floating ? m_values.at(row(planes, sample), index(x, sample))
                            : double(m_values.unsignedAt(row(planes, sample), index(x, sample)));
        };
        double l = raw(0), a = 0.0, b = 0.0;
        if (m_layout.channels == 3) {
            a = raw(1);
            b = raw(2);
        }
        if (!floating) {
            const double full = std::ldexp(1.0, bits), step = bits == 16 ? 256.0 : 1.0;
            const bool icc = m_layout.model == Model::IccLab;
            l = l * 100.0 / (icc && bits == 16 ? 65280.0 : full - 1);
            if (m_layout.channels == 3) {
                if (icc) {
                    a -= full / 2;
                    b -= full / 2;
                } else {
                    a = a >= full / 2 ? a - full : a;
                    b = b >= full / 2 ? b - full : b;
                }
                a /= step;
                b /= step;
            }
        }
        if (divisor <= 0.0) {
            l = a = b = 0.0;
        } else if (divisor < 1.0) {
            l /= divisor;
            a /= divisor;
            b /= divisor;
        }
        lab[0] = std::isnan(l) ? 0.0 : qBound(0.0, l, 100.0);
        lab[1] = std::isnan(a) ? 0.0 : qBound(-128.0, a, 127.0);
        lab[2] = std::isnan(b) ? 0.0 : qBound(-128.0, b, 127.0);
    }

    SampleValues m_values;
    SampleLayout m_layout;
    qint64 m_width;
    bool m_separate;
    int m_samples;
};

// Where a decoder's rows come from: a band of them at a time (a strip, a row
// of tiles, or a single row), each row turned into B, G, R, A.
class Bands
{
public:
    virtual ~Bands() = default;
    // The rows in a band, but for the last.
    virtual uint32_t bandRows() const = 0;
    // Reads the band of rows from top; false when the file is cut short or damaged there.
    virtual bool read(uint32_t top, uint32_t rows) = 0;
    // Row y of the band last read, not premultiplied.
    virtual void row(uint32_t y, uchar *bgra) = 0;
};

// libtiff's RGBA interface, one strip or row of tiles at a time.
class RgbaBands : public Bands
{
public:
    RgbaBands(TIFF *tiff, const Directory &d, uint32_t band)
        : m_tiff(tiff), m_d(d), m_band(band), m_pixels(size_t(bandBytes(d, band) / 4)),
          m_tile(d.tiled ? size_t(d.tileWidth) * d.tileLength : 0)
    {}

    static qint64 bandBytes(const Directory &d, uint32_t band)
    {
        const qint64 width =
            d.tiled ? qint64(d.tileWidth) * ((qint64(d.width) + d.tileWidth - 1) / d.tileWidth)
                    : qint64(d.width);
        return width * band * 4;
    }

    uint32_t bandRows() const override { return m_band; }

    bool read(uint32_t top, uint32_t rows) override
    {
        m_top = top;
        m_rows = rows;
        // Stopping at the first error: the rows of a strip that failed are not
        // shown as if the picture had them.
        if (!m_d.tiled)
            return TIFFReadRGBAStripExt(m_tiff, top, m_pixels.data(), 1);
        for (uint32_t left = 0; left < m_d.width; left += m_d.tileWidth) {
            if (!TIFFReadRGBATileExt(m_tiff, left, top, m_tile.data(), 1))
                return false;
            const uint32_t columns = qMin(m_d.tileWidth, m_d.width - left);
            // RGBA tiles come bottom row first.
            for (uint32_t y = 0; y < rows; ++y)
                std::memcpy(m_pixels.data() + size_t(y) * m_d.width + left,
                            m_tile.data() + size_t(m_d.tileLength - 1 - y) * m_d.tileWidth,
                            columns * 4);
        }
        return true;
    }

    void row(uint32_t y, uchar *bgra) override
    {
        // Strips come bottom row first; the tiles were put top down above.
        const uint32_t at = m_d.tiled ? y - m_top : m_rows - 1 - (y - m_top);
        std::memcpy(bgra, m_pixels.data() + size_t(at) * m_d.width, size_t(m_d.width) * 4);
        // R, G, B, A in memory, the colours premultiplied: the scaler takes
        // B, G, R, A straight.
        for (uint32_t x = 0; x < m_d.width; ++x, bgra += 4) {
            std::swap(bgra[0], bgra[2]);
            const uint a = bgra[3];
            if (a == 255)
                continue;
            for (int c = 0; c < 3; ++c)
                bgra[c] = a == 0 ? 0 : uchar(qMin(255u, (bgra[c] * 255u + a / 2) / a));
        }
    }

private:
    TIFF *m_tiff;
    const Directory &m_d;
    uint32_t m_band;
    uint32_t m_top = 0, m_rows = 0;
    std::vector<uint32_t> m_pixels;
    std::vector<uint32_t> m_tile;
};

// The file's own samples, decoded by libtiff strip by strip or tile by tile,
// each plane's rows kept apart, and turned into colours here.
class SampleBands : public Bands
{
public:
    SampleBands(TIFF *tiff, const Directory &d, const SampleLayout &layout)
        : m_tiff(tiff), m_d(d), m_converter(d, layout),
          m_planes(d.planar == PLANARCONFIG_SEPARATE ? d.samples : 1)
    {
        const qint64 pixelBits = qint64(m_planes > 1 ? 1 : d.samples) * d.bits;
        if (d.tiled) {
            // A band's row is the rows of its tiles side by side.
            m_tileRowBytes = (qint64(d.tileWidth) * pixelBits + 7) / 8;
            m_planeRowBytes = m_tileRowBytes * ((qint64(d.width) + d.tileWidth - 1) / d.tileWidth);
            m_band = d.tileLength;
        } else {
            m_planeRowBytes = (qint64(d.width) * pixelBits + 7) / 8;
            m_band = qMin(d.rowsPerStrip, d.height);
            m_stripsPerPlane = (qint64(d.height) + m_band - 1) / qMax<uint32_t>(1, m_band);
        }
    }

    bool isValid() const { return m_band > 0; }
    qint64 bandBytes() const { return m_planeRowBytes * m_band * m_planes; }
    // A strip too large to hold is read a row at a time; libtiff decodes
    // samples held together row by row, but not planes apart.
    bool readByRows(qint64 limit)
    {
        if (m_d.tiled || m_planes > 1 || m_planeRowBytes > limit)
            return false;
        m_band = 1;
        m_byRows = true;
        return true;
    }

    uint32_t bandRows() const override { return m_band; }

    bool read(uint32_t top, uint32_t rows) override
    {
        m_top = top;
        const size_t planeBytes = size_t(m_planeRowBytes) * rows;
        m_buffer.resize(planeBytes * size_t(m_planes));
        if (m_byRows)
            return TIFFReadScanline(m_tiff, m_buffer.data(), top, 0) >= 0;
        if (!m_d.tiled) {
            for (int plane = 0; plane < m_planes; ++plane) {
                // The strips of a plane follow those of the one before, each
                // plane counted from the picture's height, as the file stands.
                const qint64 strip = top / m_band + plane * m_stripsPerPlane;
                if (strip >= qint64(TIFFNumberOfStrips(m_tiff)))
                    return false;
                if (TIFFReadEncodedStrip(m_tiff, uint32_t(strip),
                                         m_buffer.data() + planeBytes * size_t(plane),
                                         tmsize_t(planeBytes)) != tmsize_t(planeBytes))
                    return false;
            }
            return true;
        }
        const tmsize_t tileBytes = tmsize_t(m_tileRowBytes) * m_d.tileLength;
        m_tile.resize(size_t(tileBytes));
        for (int plane = 0; plane < m_planes; ++plane) {
            for (uint32_t left = 0, column = 0; left < m_d.width; left += m_d.tileWidth, ++column) {
                const uint32_t tile = TIFFComputeTile(m_tiff, left, top, 0, uint16_t(plane));
                if (tile >= TIFFNumberOfTiles(m_tiff) ||
                    TIFFReadEncodedTile(m_tiff, tile, m_tile.data(), tileBytes) != tileBytes)
                    return false;
                for (uint32_t y = 0; y < rows; ++y)
                    std::memcpy(m_buffer.data() + planeBytes * size_t(plane) +
                                    size_t(m_planeRowBytes) * y + size_t(m_tileRowBytes) * column,
                                m_tile.data() + size_t(m_tileRowBytes) * y, size_t(m_tileRowBytes));
            }
        }
        return true;
    }

    void row(uint32_t y, uchar *bgra) override
    {
        const size_t planeBytes = m_buffer.size() / size_t(m_planes);
        m_rowPlanes.resize(size_t(m_planes));
        for (int plane = 0; plane < m_planes; ++plane)
            m_rowPlanes[size_t(plane)] = m_buffer.data() + planeBytes * size_t(plane) +
                                         size_t(m_planeRowBytes) * (y - m_top);
        m_converter.convert(m_rowPlanes.data(), bgra);
    }

private:
    TIFF *m_tiff;
    const Directory &m_d;
    SampleConverter m_converter;
    int m_planes;
    qint64 m_planeRowBytes = 0, m_tileRowBytes = 0;
    uint32_t m_band = 0;
    qint64 m_stripsPerPlane = 1;
    bool m_byRows = false;
    uint32_t m_top = 0;
    std::vector<uchar> m_buffer;
    std::vector<uchar> m_tile;
    std::vector<const uchar *> m_rowPlanes;
};

// Where the part of the picture shown lies in its rows as stored, for each
// of the eight ways TIFF may store a picture turned or mirrored.
QRect storedRect(const QRect &r, uint16_t orientation, const QSize &stored)
{
    const int w = stored.width(), h = stored.height();
    switch (orientation) {
    case ORIENTATION_TOPRIGHT:
        return QRect(w - 1 - r.right(), r.top(), r.width(), r.height());
    case ORIENTATION_BOTRIGHT:
        return QRect(w - 1 - r.right(), h - 1 - r.bottom(), r.width(), r.height());
    case ORIENTATION_BOTLEFT:
        return QRect(r.left(), h - 1 - r.bottom(), r.width(), r.height());
    case ORIENTATION_LEFTTOP:
        return QRect(r.top(), r.left(), r.height(), r.width());
    case ORIENTATION_RIGHTTOP:
        return QRect(r.top(), h - 1 - r.right(), r.height(), r.width());
    case ORIENTATION_RIGHTBOT:
        return QRect(w - 1 - r.bottom(), h - 1 - r.right(), r.height(), r.width());
    case ORIENTATION_LEFTBOT:
        return QRect(w - 1 - r.bottom(), r.left(), r.height(), r.width());
    default:
        return r;
    }
}

bool transposes(uint16_t orientation)
{
    return orientation >= ORIENTATION_LEFTTOP && orientation <= ORIENTATION_LEFTBOT;
}

QImage turned(const QImage &image, uint16_t orientation)
{
    const QTransform quarter = QTransform().rotate(90), threeQuarters = QTransform().rotate(270);
    switch (orientation) {
    case ORIENTATION_TOPRIGHT:
        return image.mirrored(true, false);
    case ORIENTATION_BOTRIGHT:
        return image.mirrored(true, true);
    case ORIENTATION_BOTLEFT:
        return image.mirrored(false, true);
    case ORIENTATION_LEFTTOP:
        return image.transformed(quarter).mirrored(true, false);
    case ORIENTATION_RIGHTTOP:
        return image.transformed(quarter);
    case ORIENTATION_RIGHTBOT:
        return image.transformed(quarter).mirrored(false, true);
    case ORIENTATION_LEFTBOT:
        return image.transformed(threeQuarters);
    default:
        return image;
    }
}

// One decode, in stages. A stage that ends it early returns false and leaves
// its answer in m_answer: a failure, or nothing, which hands the file to Qt's
// reader.
class PageDecode
{
public:
    PageDecode(const QByteArray &data, const PictureRequest &request)
        : m_request(request), m_source{data, 0, rowsPerStripRepairs(data)}
    {}

    std::optional<DecodedPicture> run()
    {
        if (!openPage() || !checkDirectory() || !chooseBands() || !placePart())
            return m_answer;
        readProfile();
        return readBands();
    }

private:
    // The file, and the page asked for in it.
    bool openPage()
    {
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandler(nullptr);
        m_tiff.reset(TIFFClientOpen("picture", "rm", &m_source, readProc, writeProc, seekProc,
                                    closeProc, sizeProc, mapProc, unmapProc));
        if (!m_tiff)
            return fail(PictureFailure::Corrupt);
        m_result.kind = DecodedPicture::Picture;
        m_result.pageCount = qMax(1, int(TIFFNumberOfDirectories(m_tiff.get())));
        m_result.page = qBound(0, m_request.page, m_result.pageCount - 1);
        if (!TIFFSetDirectory(m_tiff.get(), tdir_t(m_result.page)))
            return fail(PictureFailure::Corrupt);
        m_d = readDirectory(m_tiff.get());
        return true;
    }

    // A picture with a size, in a compression this libtiff decodes; its orientation.
    bool checkDirectory()
    {
        const Directory &d = m_d;
        if (d.width == 0 || d.height == 0 || d.width > 0x7fffffff || d.height > 0x7fffffff ||
            (d.tiled && (d.tileWidth == 0 || d.tileLength == 0)))
            return fail(PictureFailure::Corrupt);
        if (!TIFFIsCODECConfigured(d.compression)) {
            m_answer = DecodedPicture::unsupported(
                FormatName, QStringLiteral("сжатие %1").arg(compressionName(d.compression)));
            return false;
        }
        m_orientation = d.orientation >= ORIENTATION_TOPLEFT && d.orientation <= ORIENTATION_LEFTBOT
                            ? d.orientation
                            : uint16_t(ORIENTATION_TOPLEFT);
        m_stored = QSize(int(d.width), int(d.height));
        m_result.fullSize = transposes(m_orientation) ? m_stored.transposed() : m_stored;
        return true;
    }

    // Where the rows come from: libtiff's RGBA interface where it reads the
    // samples right, else the samples turned into colours here.
    bool chooseBands()
    {
        const Directory &d = m_d;
        m_alpha = d.extra > 0;
        if (rgbaReadsRight(m_tiff.get(), d)) {
            const uint32_t band = qMin(d.tiled ? d.tileLength : d.rowsPerStrip, d.height);
            // One strip too large to hold, or a picture stored turned, which the
            // RGBA interface half turns already: Qt's reader takes it whole.
            if (band == 0 || RgbaBands::bandBytes(d, band) > m_request.memoryLimit / 2 ||
                m_orientation != ORIENTATION_TOPLEFT)
                return false;
            m_bands = std::make_unique<RgbaBands>(m_tiff.get(), d, band);
            return true;
        }
        const auto layout = sampleLayout(d);
        if (const QString *variant = std::get_if<QString>(&layout)) {
            m_answer = DecodedPicture::unsupported(FormatName, *variant);
            return false;
        }
        m_alpha = std::get<SampleLayout>(layout).alpha >= 0;
        auto samples =
            std::make_unique<SampleBands>(m_tiff.get(), d, std::get<SampleLayout>(layout));
        if (!samples->isValid())
            return fail(PictureFailure::Corrupt);
        // Besides the band, a row of colours and the scaler's weights, some
        // 16 bytes a pixel of the row.
        const qint64 room = m_request.memoryLimit / 2 - qint64(d.width) * 16;
        if (room <= 0 || (samples->bandBytes() > room && !samples->readByRows(room)))
            return fail(PictureFailure::TooLarge, m_result.fullSize);
        m_bands = std::move(samples);
        return true;
    }

    // The part asked for, in the rows as the file stores them; a picture
    // stored turned is turned once it is scaled, and handed over only then.
    bool placePart()
    {
        const auto [shownRegion, shownTarget] = PartRequested(m_result.fullSize, m_request);
        if (shownRegion.isEmpty())
            return fail(PictureFailure::Corrupt);
        m_region = storedRect(shownRegion, m_orientation, m_stored);
        const QSize target = transposes(m_orientation) ? shownTarget.transposed() : shownTarget;
        m_scaler = std::make_unique<RowScaler>(int(m_d.width), m_region, target, m_alpha);
        if (m_scaler->isNull())
            return fail(PictureFailure::TooLarge, m_result.fullSize);
        return true;
    }

    void readProfile()
    {
        uint32_t length = 0;
        void *profile = nullptr;
        if (TIFFGetField(m_tiff.get(), TIFFTAG_ICCPROFILE, &length, &profile) && profile)
            m_icc = QByteArray(static_cast<const char *>(profile), qsizetype(length));
    }

    // The bands over the part, each row scaled and handed over as it arrives;
    // bands above the part are never decoded.
    std::optional<DecodedPicture> readBands()
    {
        BandHandOver handOver([this](QImage &image) { ConvertToSrgb(image, m_icc); });
        handOver.setFullSize(m_result.fullSize);
        if (m_orientation != ORIENTATION_TOPLEFT)
            handOver.disable();
        std::vector<uchar> row(size_t(m_d.width) * 4);
        const uint32_t band = m_bands->bandRows();
        bool broken = false;
        for (uint32_t top = 0; top <= uint32_t(m_region.bottom()); top += band) {
            const uint32_t rows = qMin(band, m_d.height - top);
            if (top + rows <= uint32_t(m_region.top()))
                continue;
            if (!m_bands->read(top, rows)) {
                broken = true;
                break;
            }
            for (uint32_t y = top; y < top + rows; ++y) {
                if (!m_scaler->wants(int(y)))
                    continue;
                m_bands->row(y, row.data());
                m_scaler->addRow(int(y), row.data());
            }
            if (!handOver.update(m_scaler->image(), m_scaler->rowsDone()))
                return DecodedPicture::failed(PictureFailure::None, m_result.fullSize);
        }
        // Cut short: shown when rows of the part asked for arrived.
        if (broken && m_scaler->rowsDone() == 0)
            return DecodedPicture::failed(PictureFailure::Corrupt);
        m_result.incomplete = broken;
        handOver.finish(m_scaler->image());
        m_result.image = turned(m_scaler->take(), m_orientation);
        return std::move(m_result);
    }

    bool fail(PictureFailure failure, const QSize &fullSize = {})
    {
        m_answer = DecodedPicture::failed(failure, fullSize);
        return false;
    }

    const PictureRequest &m_request;
    Source m_source; // read by m_tiff: declared before it, so it goes after
    std::unique_ptr<TIFF, Closer> m_tiff;
    std::optional<DecodedPicture> m_answer;
    DecodedPicture m_result;
    Directory m_d;
    uint16_t m_orientation = ORIENTATION_TOPLEFT;
    QSize m_stored;
    bool m_alpha = false;
    std::unique_ptr<Bands> m_bands; // reads m_tiff and m_d
    QRect m_region;                 // as stored
    std::unique_ptr<RowScaler> m_scaler;
    QByteArray m_icc;
};

} // namespace

std::optional<DecodedPicture> TiffDecoder::decode(const QByteArray &data,
                                                  const PictureRequest &request)
{
    return PageDecode(data, request).run();
}
