#include "PngDecoder.h"

#include "ApngReader.h"
#include "ColourProfile.h"
#include "DecodeProgress.h"
#include "RowScaler.h"

#include <csetjmp>
#include <cstring>
#include <memory>
#include <png.h>
#include <vector>

namespace {

[[noreturn]] void onError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

// The file in memory, read by libpng's sequential reader: it writes each row
// straight where the scaler takes it, and stops wherever we stop asking.
struct Input
{
    const QByteArray *data = nullptr;
    qsizetype at = 0;
};

void readInput(png_structp png, png_bytep out, size_t length)
{
    auto *input = static_cast<Input *>(png_get_io_ptr(png));
    if (length > size_t(input->data->size() - input->at))
        png_error(png, "cut short");
    std::memcpy(out, input->data->constData() + input->at, length);
    input->at += qsizetype(length);
}

// What a decode builds; it lives outside the function libpng's error jumps
// out of, so the jump skips no destructor.
struct DecodeState
{
    const PictureRequest *request = nullptr;
    QSize fullSize;
    RequestedPart part;
    bool alpha = false;
    RowScaler::Layout layout = RowScaler::Layout::Bgra;
    int passes = 1;
    QByteArray profile;
    std::unique_ptr<RowScaler> scaler;
    BandHandOver *handOver = nullptr;
    std::unique_ptr<ScalingPipeline> pipeline; // goes before the scaler it feeds
    std::vector<uchar> row;
    // An interlaced picture at full size: each pass fills in between the
    // pixels of the ones before, so no row is final before the last.
    QImage whole;
    QImage passImage;
    int passesDone = 0;

    bool tooLarge = false;
};

void readHeader(png_structp png, png_infop info, DecodeState &state)
{
    png_read_info(png, info);
    const int width = int(png_get_image_width(png, info));
    const int height = int(png_get_image_height(png, info));
    state.fullSize = QSize(width, height);
    // libpng and the scaling hold whole rows, libpng two of its own: a row
    // wider than the budget allows is refused before libpng makes room for it.
    if (qint64(width) * 4 * 4 > state.request->memoryLimit) {
        state.tooLarge = true;
        png_error(png, "too large");
    }
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileLength = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &profileLength))
        state.profile =
            QByteArray(reinterpret_cast<const char *>(profile), qsizetype(profileLength));

    const int colourType = png_get_color_type(png, info);
    const bool tRNS = png_get_valid(png, info, PNG_INFO_tRNS);
    state.alpha = (colourType & PNG_COLOR_MASK_ALPHA) || tRNS;
    const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    if (colourType == PNG_COLOR_TYPE_RGB && png_get_bit_depth(png, info) == 8 && !tRNS &&
        !interlaced) {
        state.layout = RowScaler::Layout::Rgb;
    } else {
        png_set_expand(png);
        png_set_strip_16(png);
        png_set_gray_to_rgb(png);
        png_set_bgr(png);
        if (!state.alpha)
            png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    }
    if (interlaced)
        state.passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t bytesPerPixel = state.layout == RowScaler::Layout::Rgb ? 3 : 4;
    if (png_get_rowbytes(png, info) != size_t(width) * bytesPerPixel)
        png_error(png, "unexpected row layout");

    state.part = PartRequested(state.fullSize, *state.request);
    if (state.part.region.isEmpty())
        png_error(png, "region outside the picture");
    state.handOver->setFullSize(state.fullSize);
}

// The interlaced picture as far as its passes are read, averaged down to what
// is shown. Their pixels lie on a grid, every stepX-th column of every
// stepY-th row, and each stands for the block it starts; the seventh pass
// completes the grid to the whole picture.
std::unique_ptr<RowScaler> scalePasses(const DecodeState &state)
{
    const int stepX = 8 >> (state.passesDone / 2), stepY = 8 >> ((state.passesDone - 1) / 2);
    const QRect &region = state.part.region;
    const int width = (state.fullSize.width() + stepX - 1) / stepX;
    const QRect grid(QPoint(region.left() / stepX, region.top() / stepY),
                     QPoint(region.right() / stepX, region.bottom() / stepY));
    auto scaler = std::make_unique<RowScaler>(width, grid, state.part.target, state.alpha);
    std::vector<quint32> row(size_t(stepX > 1 ? width : 0));
    for (int y = grid.top(); y <= grid.bottom() && !scaler->isDone(); ++y) {
        const uchar *line = state.whole.constScanLine(y * stepY);
        if (stepX > 1) {
            const auto *pixels = reinterpret_cast<const quint32 *>(line);
            for (int x = 0; x < width; ++x)
                row[size_t(x)] = pixels[qsizetype(x) * stepX];
            line = reinterpret_cast<const uchar *>(row.data());
        }
        scaler->addRow(y, line);
    }
    return scaler;
}

void readRows(png_structp png, DecodeState &state)
{
    const int width = state.fullSize.width();
    state.scaler = std::make_unique<RowScaler>(width, state.part.region, state.part.target,
                                               state.alpha, state.layout);
    if (state.scaler->isNull()) {
        state.tooLarge = true;
        png_error(png, "too large");
    }
    // Not for a part: the decode stops once the part is done, which only
    // the scaler knows.
    // Nor while its batches of rows would not fit the budget.
    const qint64 rowBytes = qint64(width) * state.scaler->bytesPerPixel();
    if (state.request->region.isEmpty() && ScalingPipeline::pays(width, state.fullSize.height()) &&
        rowBytes * 32 <= state.request->memoryLimit)
        state.pipeline = std::make_unique<ScalingPipeline>(*state.scaler, *state.handOver, width);
    else
        state.row.resize(size_t(width) * size_t(state.scaler->bytesPerPixel()));
    for (int y = 0; y < state.fullSize.height(); ++y) {
        if (state.pipeline) {
            png_read_row(png, state.pipeline->nextRow(), nullptr);
            if (!state.pipeline->rowDone(y))
                png_error(png, "stopped");
        } else {
            if (state.scaler->isDone())
                break;
            png_read_row(png, state.row.data(), nullptr);
            state.scaler->addRow(y, state.row.data());
            if (!state.handOver->update(state.scaler->image(), state.scaler->rowsDone()))
                png_error(png, "stopped");
        }
    }
}

void readPasses(png_structp png, DecodeState &state)
{
    // Held whole, as Qt's reader would: within the budget or not at all.
    if (qint64(state.fullSize.width()) * state.fullSize.height() * 4 > state.request->memoryLimit) {
        state.tooLarge = true;
        png_error(png, "too large");
    }
    state.whole = QImage(state.fullSize, QImage::Format_ARGB32);
    if (state.whole.isNull()) {
        state.tooLarge = true;
        png_error(png, "too large");
    }
    for (int pass = 0; pass < state.passes; ++pass) {
        // Only the pixels of the pass are written: what the passes before
        // left stays, and what none has reached yet is never read.
        for (int y = 0; y < state.fullSize.height(); ++y)
            png_read_row(png, state.whole.scanLine(y), nullptr);
        state.passesDone = pass + 1;
        if (state.passesDone < state.passes && state.handOver->isActive() &&
            state.handOver->isDue()) {
            state.passImage = scalePasses(state)->take();
            if (!state.handOver->pass(state.passImage))
                png_error(png, "stopped");
        }
    }
}

// False when libpng gave up on the data.
bool runDecode(png_structp png, png_infop info, DecodeState &state, Input &input)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_read_fn(png, &input, readInput);
    readHeader(png, info, state);
    if (state.passes > 1)
        readPasses(png, state);
    else
        readRows(png, state);
    return true;
}

} // namespace

std::optional<DecodedPicture> PngDecoder::decode(const QByteArray &data,
                                                 const PictureRequest &request)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    if (!png)
        return DecodedPicture::failed(PictureFailure::TooLarge);
    png_infop info = png_create_info_struct(png);
    // Our own budget limits what is held; libpng's default caps are for
    // decoders that hold the whole picture.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
#ifdef PNG_IGNORE_ADLER32
    // The chunks' CRCs already cover every byte of the compressed data; its
    // own checksum a second time costs a tenth of the decode.
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
    DecodeState state;
    state.request = &request;
    const QColorSpace declared = PngDeclaredColourSpace(data);
    BandHandOver handOver([&state, &declared](QImage &image) {
        if (state.profile.isEmpty())
            ConvertToSrgb(image, declared);
        else
            ConvertToSrgb(image, state.profile);
    });
    state.handOver = &handOver;
    Input input{&data};
    bool finished = info && runDecode(png, info, state, input);
    if (state.pipeline) {
        state.pipeline->finish();
        finished = finished || state.scaler->isDone();
    }
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);

    if (handOver.stopped())
        return DecodedPicture::failed(PictureFailure::None, state.fullSize);
    if (state.passesDone > 0) {
        state.scaler = scalePasses(state);
        state.tooLarge = state.scaler->isNull();
    }
    state.whole = QImage();
    if (state.tooLarge)
        return DecodedPicture::failed(PictureFailure::TooLarge, state.fullSize);
    // Cut short: shown when rows of the part asked for arrived, or a pass.
    if (!state.scaler || (!finished && state.scaler->rowsDone() == 0))
        return DecodedPicture::failed(PictureFailure::Corrupt);
    DecodedPicture result;
    result.kind = DecodedPicture::Picture;
    result.fullSize = state.fullSize;
    result.incomplete = !finished;
    handOver.finish(state.scaler->image());
    result.image = state.scaler->take();
    // Its default image shown first; the worker plays the frames from the bytes.
    if (finished && request.region.isEmpty() && ApngReader::isAnimated(data)) {
        result.animation = data;
        result.format = ApngFormat;
    }
    return result;
}
