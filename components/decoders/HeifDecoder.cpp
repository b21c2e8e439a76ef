#include "HeifDecoder.h"

#include "LibraryPicture.h"

#include <QImage>
#include <libheif/heif.h>
#include <memory>

namespace {

struct HeifFree
{
    void operator()(heif_context *context) const { heif_context_free(context); }
    void operator()(heif_image_handle *handle) const { heif_image_handle_release(handle); }
    void operator()(heif_image *image) const { heif_image_release(image); }
    void operator()(heif_decoding_options *options) const { heif_decoding_options_free(options); }
    void operator()(heif_color_profile_nclx *nclx) const { heif_nclx_color_profile_free(nclx); }
};
template <typename T> using HeifPointer = std::unique_ptr<T, HeifFree>;

QString formatName(const QByteArray &data)
{
    return heif_main_brand(reinterpret_cast<const uint8_t *>(data.constData()), int(data.size())) ==
                   heif_avif
               ? QStringLiteral("AVIF")
               : QStringLiteral("HEIF");
}

// The largest size a spatial extent property of the file claims: what a
// picture refused before libheif gave its handle is said to be.
QSize claimedSize(const QByteArray &data)
{
    QSize largest;
    const QByteArray head = data.left(1 << 16);
    for (qsizetype at = head.indexOf("ispe"); at >= 0 && at + 16 <= head.size();
         at = head.indexOf("ispe", at + 4)) {
        const auto word = [&](qsizetype from) {
            return quint32(uchar(head[from])) << 24 | quint32(uchar(head[from + 1])) << 16 |
                   quint32(uchar(head[from + 2])) << 8 | uchar(head[from + 3]);
        };
        const QSize size(int(qMin<quint32>(word(at + 8), INT_MAX)),
                         int(qMin<quint32>(word(at + 12), INT_MAX)));
        if (qint64(size.width()) * size.height() > qint64(largest.width()) * largest.height())
            largest = size;
    }
    return largest;
}

// libheif's limit on a side of any picture it makes: what the file's
// properties claim, and no less than a photo's, so that a grid whose tiles
// add up to more than its own size property says is refused before libheif
// makes its canvas.
int sideLimit(const QByteArray &data)
{
    const QSize claimed = claimedSize(data);
    return qMax(qMax(claimed.width(), claimed.height()), 8192) + 1;
}

DecodedPicture failure(const heif_error &error, const QByteArray &data, QSize size = {})
{
    if (!size.isValid())
        size = claimedSize(data);
    switch (error.code) {
    case heif_error_Memory_allocation_error:
        return DecodedPicture::failed(PictureFailure::TooLarge, size);
    case heif_error_Unsupported_feature:
    case heif_error_Unsupported_filetype:
        return DecodedPicture::unsupported(formatName(data));
    default:
        if (error.subcode == heif_suberror_Security_limit_exceeded)
            return DecodedPicture::failed(PictureFailure::TooLarge, size);
        // Cut short or damaged: the viewer says the same of both.
        return DecodedPicture::failed(PictureFailure::Corrupt);
    }
}

// The colours the pixels are in: the file's ICC profile, else the primaries
// its colour description names (with sRGB's curve, as 8-bit output has it).
QColorSpace nclxSpace(const heif_image_handle *handle)
{
    heif_color_profile_nclx *raw = nullptr;
    if (heif_image_handle_get_nclx_color_profile(handle, &raw).code != heif_error_Ok)
        return {};
    const HeifPointer<heif_color_profile_nclx> nclx(raw);
    switch (nclx->color_primaries) {
    case heif_color_primaries_SMPTE_EG_432_1:
        return QColorSpace(QColorSpace::DisplayP3);
    case heif_color_primaries_ITU_R_BT_2020_2_and_2100_0:
        return QColorSpace(QPointF(0.3127, 0.3290), QPointF(0.708, 0.292), QPointF(0.170, 0.797),
                           QPointF(0.131, 0.046), QColorSpace::TransferFunction::SRgb);
    default:
        return {};
    }
}

} // namespace

std::optional<DecodedPicture> HeifDecoder::decode(const QByteArray &data,
                                                  const PictureRequest &request)
{
    const HeifPointer<heif_context> context(heif_context_alloc());
    if (!context)
        return DecodedPicture::failed(PictureFailure::TooLarge);
    heif_context_set_maximum_image_size_limit(context.get(), sideLimit(data));
    heif_error error = heif_context_read_from_memory_without_copy(context.get(), data.constData(),
                                                                  size_t(data.size()), nullptr);
    if (error.code != heif_error_Ok)
        return failure(error, data);
    heif_image_handle *rawHandle = nullptr;
    error = heif_context_get_primary_image_handle(context.get(), &rawHandle);
    if (error.code != heif_error_Ok)
        return failure(error, data);
    const HeifPointer<heif_image_handle> handle(rawHandle);

    // The size after turning and cropping, which a grid gives before any tile
    // is decoded: a file that claims more than the budget is refused here.
    const QSize size(heif_image_handle_get_width(handle.get()),
                     heif_image_handle_get_height(handle.get()));
    if (size.isEmpty())
        return DecodedPicture::failed(PictureFailure::Corrupt);
    const QSize stored(heif_image_handle_get_ispe_width(handle.get()),
                       heif_image_handle_get_ispe_height(handle.get()));
    if (!FitsPictureBudget(size, request) ||
        (!stored.isEmpty() && !FitsPictureBudget(stored, request)))
        return DecodedPicture::failed(PictureFailure::TooLarge, size);

    const HeifPointer<heif_decoding_options> options(heif_decoding_options_alloc());
    options->convert_hdr_to_8bit = 1;
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get());
    heif_image *rawImage = nullptr;
    error = heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                              heif_chroma_interleaved_RGBA, options.get());
    // Past the limit only here, the file's tiles claim more than its size
    // property: it lies, as a damaged file does.
    if (error.subcode == heif_suberror_Security_limit_exceeded)
        return DecodedPicture::failed(PictureFailure::Corrupt);
    if (error.code != heif_error_Ok)
        return failure(error, data, size);
    HeifPointer<heif_image> decoded(rawImage);
    int stride = 0;
    uint8_t *pixels = heif_image_get_plane(decoded.get(), heif_channel_interleaved, &stride);
    const QSize got(heif_image_get_width(decoded.get(), heif_channel_interleaved),
                    heif_image_get_height(decoded.get(), heif_channel_interleaved));
    if (!pixels || got != size || stride < size.width() * 4)
        return DecodedPicture::failed(PictureFailure::Corrupt);

    // libheif's own pixels become the picture, never copied: red and blue
    // swapped in place make them QImage::Format_ARGB32's, and the picture
    // releases them when it goes.
    for (int y = 0; y < size.height(); ++y) {
        uint8_t *p = pixels + qsizetype(y) * stride;
        for (int x = 0; x < size.width(); ++x, p += 4)
            std::swap(p[0], p[2]);
    }
    QImage image(
        pixels, size.width(), size.height(), stride, QImage::Format_ARGB32,
        [](void *heifImage) { heif_image_release(static_cast<heif_image *>(heifImage)); },
        decoded.release());

    QByteArray icc(qsizetype(heif_image_handle_get_raw_color_profile_size(handle.get())),
                   Qt::Uninitialized);
    if (icc.isEmpty() ||
        heif_image_handle_get_raw_color_profile(handle.get(), icc.data()).code != heif_error_Ok)
        icc.clear();
    // libheif has already turned the picture by the file's own transformations,
    // which rule over any EXIF orientation.
    return FinishWholePicture(std::move(image), alpha, QImageIOHandler::TransformationNone, icc,
                              icc.isEmpty() ? nclxSpace(handle.get()) : QColorSpace(), request);
}
