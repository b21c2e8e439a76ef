#include "PngDecoder.h"

#include "ColourProfile.h"
#include "DecodeProgress.h"
#include "RowScaler.h"

#include <csetjmp>
#include <cstring>
#include <memory>
#include <png.h>

namespace {

[[noreturn]] void onError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

// What a decode builds, reached from libpng's callbacks; it lives outside the
// function libpng's error jumps out of, so the jump skips no destructor.
struct DecodeState
{
    const PictureRequest *request = nullptr;
    QSize fullSize;
    QRect region;
    QByteArray profile;
    std::unique_ptr<RowScaler> scaler;
    BandHandOver *handOver = nullptr;
    std::unique_ptr<ScalingPipeline> pipeline; // goes before the scaler it feeds
    bool tooLarge = false;
    bool ended = false;
};

void onInfo(png_structp png, png_infop info)
{
    auto *state = static_cast<DecodeState *>(png_get_progressive_ptr(png));
    const int width = int(png_get_image_width(png, info));
    const int height = int(png_get_image_height(png, info));
    state->fullSize = QSize(width, height);
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileLength = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &profileLength))
        state->profile =
            QByteArray(reinterpret_cast<const char *>(profile), qsizetype(profileLength));

    const int colourType = png_get_color_type(png, info);
    const bool tRNS = png_get_valid(png, info, PNG_INFO_tRNS);
    const bool alpha = (colourType & PNG_COLOR_MASK_ALPHA) || tRNS;
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_bgr(png);
    if (!alpha)
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(width) * 4)
        png_error(png, "unexpected row layout");

    const RequestedPart part = PartRequested(state->fullSize, *state->request);
    state->region = part.region;
    if (state->region.isEmpty())
        png_error(png, "region outside the picture");
    state->scaler = std::make_unique<RowScaler>(width, state->region, part.target, alpha);
    state->handOver->setFullSize(state->fullSize);
    // Not for a part: the decode stops once the part is done, which only
    // the scaler knows.
    if (state->request->region.isEmpty() && ScalingPipeline::pays(width, height))
        state->pipeline =
            std::make_unique<ScalingPipeline>(*state->scaler, *state->handOver, width);
    if (state->scaler->isNull()) {
        state->tooLarge = true;
        png_error(png, "too large");
    }
}

void onRow(png_structp png, png_bytep row, png_uint_32 y, int)
{
    auto *state = static_cast<DecodeState *>(png_get_progressive_ptr(png));
    if (!row)
        return;
    if (state->pipeline) {
        std::memcpy(state->pipeline->nextRow(), row, size_t(state->fullSize.width()) * 4);
        if (!state->pipeline->rowDone(int(y)))
            png_error(png, "stopped");
        return;
    }
    state->scaler->addRow(int(y), row);
    if (!state->handOver->update(state->scaler->image(), state->scaler->rowsDone()))
        png_error(png, "stopped");
}

void onEnd(png_structp png, png_infop)
{
    static_cast<DecodeState *>(png_get_progressive_ptr(png))->ended = true;
}

// False when libpng gave up on the data.
bool runDecode(png_structp png, png_infop info, DecodeState &state, const QByteArray &data)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_progressive_read_fn(png, &state, onInfo, onRow, onEnd);
    // Fed in pieces, so that a picture whose part asked for is done stops there.
    constexpr qsizetype Piece = 256 << 10;
    for (qsizetype at = 0; at < data.size() && !state.ended; at += Piece) {
        if (state.scaler && !state.pipeline && state.scaler->isDone())
            return true;
        auto *bytes = reinterpret_cast<png_bytep>(const_cast<char *>(data.constData()) + at);
        png_process_data(png, info, bytes, size_t(qMin(Piece, data.size() - at)));
    }
    return state.ended || (state.scaler && !state.pipeline && state.scaler->isDone());
}

bool canStream(const QByteArray &data)
{
    // The interlace method is the last byte of IHDR, the first chunk.
    return data.size() > 28 && data.mid(12, 4) == "IHDR" && data[28] == 0;
}

} // namespace

std::optional<DecodedPicture> PngDecoder::decode(const QByteArray &data,
                                                 const PictureRequest &request)
{
    if (!canStream(data))
        return std::nullopt;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    if (!png)
        return DecodedPicture::failed(PictureFailure::TooLarge);
    png_infop info = png_create_info_struct(png);
    // Our own budget limits what is held; libpng's default caps are for
    // decoders that hold the whole picture.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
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
    bool finished = info && runDecode(png, info, state, data);
    if (state.pipeline) {
        state.pipeline->finish();
        finished = finished || state.scaler->isDone();
    }
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);

    if (handOver.stopped())
        return DecodedPicture::failed(PictureFailure::None, state.fullSize);
    if (state.tooLarge)
        return DecodedPicture::failed(PictureFailure::TooLarge, state.fullSize);
    // Cut short: shown when rows of the part asked for arrived.
    if (!state.scaler || (!finished && state.scaler->rowsDone() == 0))
        return DecodedPicture::failed(PictureFailure::Corrupt);
    DecodedPicture result;
    result.kind = DecodedPicture::Picture;
    result.fullSize = state.fullSize;
    result.incomplete = !finished;
    handOver.finish(state.scaler->image());
    result.image = state.scaler->take();
    return result;
}
