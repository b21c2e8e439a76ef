/*
 * Turns WebP bytes into a picture by one of three paths, chosen from the file's header and EXIF
 * orientation. An animation is opened through WebpAnimation, its first frame becomes the picture,
 * and the bytes travel with the result when the frames are to be played. A still picture to be
 * turned is gathered whole first; any other still is pulled row by row out of IncrementalWebp,
 * which feeds libwebp only as far as the row asked for. Profile and orientation come from a
 * separate pass over the container.
 */
#include "WebpDecoder.h"

#include "ColourProfile.h"
#include "LibraryPicture.h"
#include "RowSource.h"

#include <QImage>
#include <memory>
#include <webp/decode.h>
#include <webp/demux.h>

namespace {

// The profile and the EXIF block of an extended file; none of a plain one.
struct WebpMetadata
{
    QByteArray icc;
    QByteArray exif;
};

// Empty fields mean there is nothing to apply. The demuxer refuses a file that is cut short, so
// such a file yields neither profile nor orientation.
WebpMetadata metadata(const QByteArray &data)
{
    WebpMetadata found;
    const WebPData whole{reinterpret_cast<const uint8_t *>(data.constData()), size_t(data.size())};
    const std::unique_ptr<WebPDemuxer, decltype(&WebPDemuxDelete)> demux(WebPDemux(&whole),
                                                                         WebPDemuxDelete);
    if (!demux)
        return found;
    const auto chunk = [&](const char *name) {
        WebPChunkIterator it;
        QByteArray bytes;
        // Chunks are numbered from 1. The bytes are copied because the iterator points into the
        // file's own data.
        if (WebPDemuxGetChunk(demux.get(), name, 1, &it))
            bytes = QByteArray(reinterpret_cast<const char *>(it.chunk.bytes),
                               qsizetype(it.chunk.size));
        WebPDemuxReleaseChunkIterator(&it);
        return bytes;
    };
    const uint32_t flags = WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS);
    if (flags & ICCP_FLAG)
        found.icc = chunk("ICCP");
    if (flags & EXIF_FLAG)
        found.exif = chunk("EXIF");
    return found;
}

// Feeds the file to libwebp a slice at a time, so that the rows decoded so
// far can be shown while the rest is decoded.
class IncrementalWebp
{
public:
    IncrementalWebp(const QByteArray &data, const QSize &size) : m_data(data), m_size(size)
    {
        WebPInitDecBuffer(&m_buffer);
        m_buffer.colorspace = MODE_BGRA; // QImage::Format_ARGB32's bytes
        m_decoder = WebPINewDecoder(&m_buffer);
    }
    // The decoder writes into m_buffer, so it goes first and the buffer after it.
    ~IncrementalWebp()
    {
        if (m_decoder)
            WebPIDelete(m_decoder);
        WebPFreeDecBuffer(&m_buffer);
    }
    // libwebp keeps the address of m_buffer; a copy would also free the same decoder twice.
    IncrementalWebp(const IncrementalWebp &) = delete;
    IncrementalWebp &operator=(const IncrementalWebp &) = delete;

    // Row y in ARGB32; false when the file ends or breaks before it.
    bool row(int y, QRgb *out)
    {
        // Feeds slices until row y is there. Rows decoded earlier stay in the buffer and are
        // answered without feeding, even once the data has run out.
        while (m_rows <= y) {
            if (!m_decoder || m_fed >= m_data.size())
                return false;
            const qsizetype slice = qMin<qsizetype>(Slice, m_data.size() - m_fed);
            // WebPIUpdate wants the data from its beginning with the total length so far, not the
            // new slice alone: a file of 600 KiB is passed as 256, 512 and then 600 KiB.
            const VP8StatusCode status =
                WebPIUpdate(m_decoder, reinterpret_cast<const uint8_t *>(m_data.constData()),
                            size_t(m_fed + slice));
            m_fed += slice;
            // Suspended only means that more data is needed, the normal state between slices.
            if (status != VP8_STATUS_OK && status != VP8_STATUS_SUSPENDED)
                return false;
            int lastY = 0, width = 0, height = 0, stride = 0;
            m_pixels = WebPIDecGetRGB(m_decoder, &lastY, &width, &height, &stride);
            // The caller's row holds m_size.width() pixels, so a picture of another size must not
            // be copied into it.
            if (m_pixels && QSize(width, height) != m_size)
                return false;
            m_stride = stride;
            // lastY serves as a count: at 16, rows 0 to 15 can be copied.
            m_rows = m_pixels ? lastY : 0;
        }
        // The stride is in bytes, so it is applied before the cast to pixels; the wide type keeps
        // the product from overflowing.
        std::copy_n(reinterpret_cast<const QRgb *>(m_pixels + qsizetype(y) * m_stride),
                    m_size.width(), out);
        return true;
    }

private:
    static constexpr qsizetype Slice = 256 << 10;
    // Borrowed: the caller's array must outlive this object.
    const QByteArray &m_data;
    QSize m_size;
    WebPDecBuffer m_buffer{};
    WebPIDecoder *m_decoder = nullptr;
    const uint8_t *m_pixels = nullptr;
    int m_stride = 0;
    int m_rows = 0;
    qsizetype m_fed = 0;
};

// Frames shown for no time at all are shown as browsers show them.
constexpr int ShortestDelayMs = 20, DelayOfInstantMs = 100;

} // namespace

struct WebpAnimation::Decoder
{
    WebPAnimDecoder *decoder;
    ~Decoder() { WebPAnimDecoderDelete(decoder); }
};

// Any early return leaves m_decoder null, which is what isValid() reports. libwebp is given
// m_data's bytes, not the parameter's, because it reads them for as long as the decoder lives.
WebpAnimation::WebpAnimation(const QByteArray &data, qint64 memoryLimit) : m_data(data)
{
    const WebPData whole{reinterpret_cast<const uint8_t *>(m_data.constData()),
                         size_t(m_data.size())};
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options))
        return;
    options.color_mode = MODE_BGRA; // QImage::Format_ARGB32's bytes
    options.use_threads = 0;
    // The canvas's size is checked before libwebp makes its two canvases.
    WebPBitstreamFeatures features;
    // Counts three canvases of 4 bytes a pixel, in 64 bits: 1000 x 1000 needs 12,000,000 bytes.
    if (WebPGetFeatures(whole.bytes, whole.size, &features) != VP8_STATUS_OK ||
        qint64(features.width) * features.height * 4 * 3 > memoryLimit)
        return;
    WebPAnimDecoder *decoder = WebPAnimDecoderNew(&whole, &options);
    if (!decoder)
        return;
    m_decoder.reset(new Decoder{decoder}); // no temporary, whose end would free it
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(decoder, &info) || info.frame_count == 0) {
        m_decoder.reset();
        return;
    }
    m_size = QSize(int(info.canvas_width), int(info.canvas_height));
    m_frameCount = int(info.frame_count);
    m_loopCount = int(info.loop_count);
}

// Defined here because the unique_ptr needs the complete Decoder to delete it.
WebpAnimation::~WebpAnimation() = default;

QImage WebpAnimation::read()
{
    if (!m_decoder || !WebPAnimDecoderHasMoreFrames(m_decoder->decoder))
        return {};
    uint8_t *canvas = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(m_decoder->decoder, &canvas, &timestamp))
        return {};
    // libwebp gives the time at which a frame ends, so its stay is the difference from the
    // previous end. Ends at 100 and 110 give 100 and 10 ms, and the 10 becomes 100. m_timestamp
    // keeps the file's own time, so the correction does not shift later frames.
    m_delay = timestamp - m_timestamp;
    if (m_delay < ShortestDelayMs)
        m_delay = DelayOfInstantMs;
    m_timestamp = timestamp;
    ++m_next;
    // A copy: libwebp writes the next frame over its canvas.
    return QImage(canvas, m_size.width(), m_size.height(), m_size.width() * 4,
                  QImage::Format_ARGB32)
        .copy();
}

// The timestamp must return to zero with the decoder, or the first delay would be measured from
// the old position and come out negative.
void WebpAnimation::rewind()
{
    if (m_decoder)
        WebPAnimDecoderReset(m_decoder->decoder);
    m_next = 0;
    m_timestamp = 0;
    m_delay = 0;
}

std::optional<DecodedPicture> WebpDecoder::decode(const QByteArray &data,
                                                  const PictureRequest &request)
{
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(
        reinterpret_cast<const uint8_t *>(data.constData()), size_t(data.size()), &features);
    if (status == VP8_STATUS_UNSUPPORTED_FEATURE)
        return DecodedPicture::unsupported(QStringLiteral("WebP"));
    // A header cut short ends here too.
    if (status != VP8_STATUS_OK)
        return DecodedPicture::failed(PictureFailure::Corrupt);
    const QSize size(features.width, features.height);
    if (features.has_animation) {
        // Its first frame shown first; the worker plays the frames from the bytes.
        WebpAnimation animation(data, request.memoryLimit);
        // An invalid animation does not say why, so the budget is asked to tell a picture too
        // large from a broken one.
        if (!animation.isValid())
            return DecodedPicture::failed(FitsPictureBudget(size, request)
                                              ? PictureFailure::Corrupt
                                              : PictureFailure::TooLarge,
                                          size);
        QImage first = animation.read();
        if (first.isNull())
            return DecodedPicture::failed(PictureFailure::Corrupt);
        DecodedPicture result = DecodeWhole(std::move(first), true, request);
        // The bytes go along only for a whole picture with more than one frame; a requested region
        // stays a still.
        if (result.kind == DecodedPicture::Picture && request.region.isEmpty() &&
            animation.frameCount() > 1) {
            result.animation = data;
            result.format = AnimationFormat;
        }
        if (result.kind == DecodedPicture::Picture)
            ConvertToSrgb(result.image, metadata(data).icc);
        return result;
    }
    // libwebp holds the whole picture as it decodes.
    if (!FitsPictureBudget(size, request))
        return DecodedPicture::failed(PictureFailure::TooLarge, size);
    const WebpMetadata meta = metadata(data);
    const bool alpha = features.has_alpha;
    const QImageIOHandler::Transformations turn = ExifTransformation(meta.exif);

    IncrementalWebp webp(data, size);
    if (turn != QImageIOHandler::TransformationNone) {
        // Turned, it cannot be shown top down as it comes.
        QImage image(size, QImage::Format_ARGB32);
        if (image.isNull())
            return DecodedPicture::failed(PictureFailure::TooLarge, size);
        // A single missing row fails the picture on this path.
        for (int y = 0; y < size.height(); ++y)
            if (!webp.row(y, reinterpret_cast<QRgb *>(image.scanLine(y))))
                return DecodedPicture::failed(PictureFailure::Corrupt);
        return FinishWholePicture(std::move(image), alpha, turn, meta.icc, {}, request);
    }
    // The lambda holds webp by reference, so the rows must be drawn before this function returns.
    DecodedPicture result =
        DecodeRows(size, alpha, request, [&webp](int y, QRgb *row) { return webp.row(y, row); });
    if (result.kind == DecodedPicture::Picture) {
        ConvertToSrgb(result.image, meta.icc);
    }
    return result;
}
