#include "BmpDecoder.h"

#include "DecodeProgress.h"
#include "LittleEndian.h"
#include "RowScaler.h"

#include <vector>

namespace {

// Qt's reader pads a cut-off uncompressed BMP with black and reports success.
bool isComplete(const QByteArray &data)
{
    const auto u = [&](qsizetype at, int bytes) { return LittleEndianAt(data, at, bytes); };
    const quint32 infoSize = u(14, 4);
    qint64 width, height, bits;
    if (infoSize == 12) {
        width = u(18, 2);
        height = u(20, 2);
        bits = u(24, 2);
    } else {
        const quint32 compression = u(30, 4);
        if (compression != 0 && compression != 3 && compression != 6)
            return true; // run-length data ends where its end code says
        width = qAbs(qint64(qint32(u(18, 4))));
        height = qAbs(qint64(qint32(u(22, 4))));
        bits = u(28, 2);
    }
    const qint64 stride = (width * bits + 31) / 32 * 4;
    return data.size() >= qint64(u(10, 4)) + stride * height;
}

std::optional<DecodedPicture> streamed(const QByteArray &data, const PictureRequest &request)
{
    const auto u = [&](qsizetype at, int bytes) { return LittleEndianAt(data, at, bytes); };
    const quint32 infoSize = u(14, 4);
    if (infoSize < 40 || data.size() < 54)
        return std::nullopt;
    const qint64 width = qint32(u(18, 4));
    const qint64 signedHeight = qint32(u(22, 4));
    const int bits = int(u(28, 2));
    const quint32 compression = u(30, 4);
    const bool topDown = signedHeight < 0;
    const qint64 height = qAbs(signedHeight);
    if (compression != 0 || (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) ||
        width <= 0 || height <= 0 || width > 0x7fffffff || height > 0x7fffffff)
        return std::nullopt;
    const qint64 stride = (width * bits + 31) / 32 * 4;
    const qint64 offset = u(10, 4);
    if (offset + stride * height > data.size())
        return std::nullopt;

    std::vector<QRgb> palette;
    if (bits <= 8) {
        const qint64 colours = u(46, 4) ? u(46, 4) : (1 << bits);
        const qint64 at = 14 + infoSize;
        if (colours > 256 || at + colours * 4 > offset)
            return std::nullopt;
        for (qint64 i = 0; i < colours; ++i)
            palette.push_back(
                qRgb(int(u(at + i * 4 + 2, 1)), int(u(at + i * 4 + 1, 1)), int(u(at + i * 4, 1))));
        palette.resize(256, qRgb(0, 0, 0));
    }

    DecodedPicture result;
    result.kind = DecodedPicture::Picture;
    result.fullSize = QSize(int(width), int(height));
    const auto [region, target] = PartRequested(result.fullSize, request);
    if (region.isEmpty())
        return DecodedPicture::failed(PictureFailure::Corrupt);
    RowScaler scaler(int(width), region, target, false);
    if (scaler.isNull())
        return DecodedPicture::failed(PictureFailure::TooLarge, result.fullSize);

    BandHandOver handOver(nullptr);
    handOver.setFullSize(result.fullSize);
    std::vector<uchar> row(size_t(width) * 4);
    auto *out = reinterpret_cast<QRgb *>(row.data());
    // Only the rows of the region are read: the file's rows can be reached in any order.
    for (int y = region.top(); y <= region.bottom(); ++y) {
        const auto *in = reinterpret_cast<const uchar *>(data.constData()) + offset +
                         stride * (topDown ? y : height - 1 - y);
        for (qint64 x = region.left(); x <= region.right(); ++x) {
            switch (bits) {
            case 1:
                out[x] = palette[(in[x / 8] >> (7 - x % 8)) & 1];
                break;
            case 4:
                out[x] = palette[(in[x / 2] >> (x % 2 ? 0 : 4)) & 15];
                break;
            case 8:
                out[x] = palette[in[x]];
                break;
            case 24:
                out[x] = qRgb(in[x * 3 + 2], in[x * 3 + 1], in[x * 3]);
                break;
            default:
                out[x] = qRgb(in[x * 4 + 2], in[x * 4 + 1], in[x * 4]);
                break;
            }
        }
        scaler.addRow(y, row.data());
        if (!handOver.update(scaler.image(), scaler.rowsDone()))
            return DecodedPicture::failed(PictureFailure::None, result.fullSize);
    }
    result.image = scaler.take();
    return result;
}

} // namespace

std::optional<DecodedPicture> BmpDecoder::decode(const QByteArray &data,
                                                 const PictureRequest &request)
{
    if (auto picture = streamed(data, request))
        return picture;
    if (!isComplete(data))
        return DecodedPicture::failed(PictureFailure::Corrupt);
    return std::nullopt;
}
