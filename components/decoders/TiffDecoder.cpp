#include "TiffDecoder.h"

#include "ColourProfile.h"
#include "DecodeProgress.h"
#include "RowScaler.h"

#include <cstring>
#include <tiffio.h>
#include <vector>

namespace {

struct Source
{
    const QByteArray &data;
    toff_t at = 0;
};

tsize_t readProc(thandle_t handle, tdata_t out, tsize_t length)
{
    auto *source = static_cast<Source *>(handle);
    const toff_t size = toff_t(source->data.size());
    const tsize_t n =
        source->at >= size ? 0 : tsize_t(qMin<toff_t>(toff_t(length), size - source->at));
    std::memcpy(out, source->data.constData() + source->at, size_t(n));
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

// libtiff's RGBA pixels are R, G, B, A in memory; the scaler takes B, G, R, A.
void swapRedBlue(uchar *row, int width)
{
    for (int x = 0; x < width; ++x, row += 4)
        std::swap(row[0], row[2]);
}

} // namespace

std::optional<DecodedPicture> TiffDecoder::decode(const QByteArray &data,
                                                  const PictureRequest &request)
{
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    Source source{data};
    std::unique_ptr<TIFF, Closer> tiff(TIFFClientOpen("picture", "rm", &source, readProc, writeProc,
                                                      seekProc, closeProc, sizeProc, mapProc,
                                                      unmapProc));
    if (!tiff)
        return std::nullopt;
    DecodedPicture result;
    result.kind = DecodedPicture::Picture;
    result.pageCount = qMax(1, int(TIFFNumberOfDirectories(tiff.get())));
    result.page = qBound(0, request.page, result.pageCount - 1);
    if (!TIFFSetDirectory(tiff.get(), tdir_t(result.page)))
        return std::nullopt;

    uint32_t width = 0, height = 0;
    uint16_t orientation = ORIENTATION_TOPLEFT, extra = 0;
    uint16_t *extraKinds = nullptr;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_EXTRASAMPLES, &extra, &extraKinds);
    if (width == 0 || height == 0 || width > 0x7fffffff || height > 0x7fffffff ||
        orientation != ORIENTATION_TOPLEFT)
        return std::nullopt;
    result.fullSize = QSize(int(width), int(height));

    // A band of rows is held at a time: a strip, or a row of tiles.
    const bool tiled = TIFFIsTiled(tiff.get());
    uint32_t tileWidth = 0, tileLength = 0, band = 0;
    if (tiled) {
        TIFFGetField(tiff.get(), TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tiff.get(), TIFFTAG_TILELENGTH, &tileLength);
        band = tileLength;
    } else {
        TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_ROWSPERSTRIP, &band);
    }
    band = qMin(band, height);
    const qint64 bandBytes =
        qint64(tiled ? tileWidth * ((width + tileWidth - 1) / tileWidth) : width) * band * 4;
    if (band == 0 || (tiled && tileWidth == 0) || bandBytes > request.memoryLimit / 2)
        return std::nullopt;

    const auto [region, target] = PartRequested(result.fullSize, request);
    if (region.isEmpty())
        return DecodedPicture::failed(PictureFailure::Corrupt);
    RowScaler scaler(int(width), region, target, extra > 0);
    if (scaler.isNull())
        return DecodedPicture::failed(PictureFailure::TooLarge, result.fullSize);

    uint32_t profileLength = 0;
    void *profile = nullptr;
    QByteArray icc;
    if (TIFFGetField(tiff.get(), TIFFTAG_ICCPROFILE, &profileLength, &profile) && profile)
        icc = QByteArray(static_cast<const char *>(profile), qsizetype(profileLength));
    BandHandOver handOver([&icc](QImage &image) { ConvertToSrgb(image, icc); });
    handOver.setFullSize(result.fullSize);

    std::vector<uint32_t> pixels(size_t(bandBytes / 4));
    std::vector<uint32_t> tile(tiled ? size_t(tileWidth) * tileLength : 0);
    std::vector<uchar> row(size_t(width) * 4);
    bool broken = false;
    for (uint32_t top = 0; top <= uint32_t(region.bottom()) && !broken; top += band) {
        const uint32_t rows = qMin(band, height - top);
        if (top + rows <= uint32_t(region.top()))
            continue; // strips above the region are never decoded
        // RGBA strips and tiles come bottom row first.
        if (tiled) {
            for (uint32_t left = 0; left < width && !broken; left += tileWidth) {
                if (!TIFFReadRGBATile(tiff.get(), left, top, tile.data())) {
                    broken = true;
                    break;
                }
                const uint32_t columns = qMin(tileWidth, width - left);
                for (uint32_t y = 0; y < rows; ++y)
                    std::memcpy(pixels.data() + size_t(y) * width + left,
                                tile.data() + size_t(tileLength - 1 - y) * tileWidth, columns * 4);
            }
            if (broken)
                break;
            for (uint32_t y = 0; y < rows; ++y) {
                std::memcpy(row.data(), pixels.data() + size_t(y) * width, row.size());
                swapRedBlue(row.data(), int(width));
                scaler.addRow(int(top + y), row.data());
            }
        } else {
            if (!TIFFReadRGBAStrip(tiff.get(), top, pixels.data())) {
                broken = true;
                break;
            }
            for (uint32_t y = 0; y < rows; ++y) {
                std::memcpy(row.data(), pixels.data() + size_t(rows - 1 - y) * width, row.size());
                swapRedBlue(row.data(), int(width));
                scaler.addRow(int(top + y), row.data());
            }
        }
        if (!handOver.update(scaler.image(), scaler.rowsDone()))
            return DecodedPicture::failed(PictureFailure::None, result.fullSize);
    }
    // Cut short: shown when rows of the part asked for arrived.
    if (broken && scaler.rowsDone() == 0)
        return DecodedPicture::failed(PictureFailure::Corrupt);
    result.incomplete = broken;
    handOver.finish(scaler.image());
    result.image = scaler.take();
    return result;
}
