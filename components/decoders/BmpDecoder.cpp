#include "BmpDecoder.h"

#include "Dib.h"
#include "LittleEndian.h"

namespace {

// OS/2's bitmap array: a chain of headers, each before a bitmap's file and
// info headers, the offsets counted from the start of the file. Its largest
// bitmap is the picture; icons and pointers in the chain are not pictures.
std::optional<DecodedPicture> fromArray(const QByteArray &data, const PictureRequest &request)
{
    const auto u = [&](qint64 at, int bytes) { return LittleEndianAt(data, at, bytes); };
    std::optional<Dib> best;
    qint64 bestPixels = 0;
    bool otherKinds = false;
    // Each header further on than the last, so that a chain cannot loop.
    for (qint64 at = 0, count = 0; count < 256 && at + 28 <= data.size(); ++count) {
        if (data.mid(at, 2) != "BA")
            return DecodedPicture::failed(PictureFailure::Corrupt);
        if (data.mid(at + 14, 2) == "BM") {
            Dib dib = Dib::ofBmp(data, at + 28, u(at + 24, 4));
            const qint64 pixels = qint64(dib.width()) * dib.height();
            if (!best || best->status() != Dib::Status::Ok ||
                (dib.status() == Dib::Status::Ok && pixels > bestPixels)) {
                best.emplace(dib);
                bestPixels = pixels;
            }
        } else {
            otherKinds = true;
        }
        const qint64 next = u(at + 6, 4);
        if (next <= at)
            break;
        at = next;
    }
    if (best)
        return best->decode(QStringLiteral("BMP"), request);
    if (otherKinds)
        return DecodedPicture::unsupported(QStringLiteral("BMP"),
                                           QStringLiteral("значки и указатели OS/2"));
    return DecodedPicture::failed(PictureFailure::Corrupt);
}

} // namespace

std::optional<DecodedPicture> BmpDecoder::decode(const QByteArray &data,
                                                 const PictureRequest &request)
{
    if (data.size() < 18)
        return DecodedPicture::failed(PictureFailure::Corrupt);
    if (data.startsWith("BA"))
        return fromArray(data, request);
    // The pixels are where the file header says, whatever lies between them
    // and the palette.
    return Dib::ofBmp(data, 14, LittleEndianAt(data, 10, 4)).decode(QStringLiteral("BMP"), request);
}
