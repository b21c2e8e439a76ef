#include "JpegDecoder.h"

#include "ColourProfile.h"
#include "DecodeProgress.h"
#include "LibraryPicture.h"
#include "RowScaler.h"

#include <QBuffer>
#include <QImageReader>
#include <QTransform>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

namespace {

struct ErrorManager
{
    jpeg_error_mgr pub{};
    std::jmp_buf jump{};
    bool truncated = false;
    // Where the data ran out: output rows made, and the scan being read.
    int rowsAtBreak = 0;
    int scanAtBreak = 0;
};

[[noreturn]] void errorExit(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorManager *>(info->err)->jump, 1);
}

// libjpeg pads a cut-off file with grey and only warns: what came before the
// break is the part that arrived.
void emitMessage(j_common_ptr info, int level)
{
    auto *errors = reinterpret_cast<ErrorManager *>(info->err);
    if (level < 0 && errors->pub.msg_code == JWRN_JPEG_EOF && !errors->truncated) {
        errors->truncated = true;
        if (!info->is_decompressor)
            return;
        const auto *decompress = reinterpret_cast<j_decompress_ptr>(info);
        errors->rowsAtBreak = int(decompress->output_scanline);
        errors->scanAtBreak = decompress->input_scan_number;
    }
}

// Adobe's CMYK JPEGs store the inks inverted.
void cmykToBgrx(const uchar *cmyk, uchar *bgrx, int width, bool inverted)
{
    for (int x = 0; x < width; ++x, cmyk += 4, bgrx += 4) {
        int c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        bgrx[0] = uchar(y * k / 255);
        bgrx[1] = uchar(m * k / 255);
        bgrx[2] = uchar(c * k / 255);
        bgrx[3] = 255;
    }
}

QImageIOHandler::Transformations exifTransformation(const QByteArray &data)
{
    QByteArray bytes = data;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setAutoTransform(true);
    return reader.transformation();
}

// The part of the stored picture that shows as region of the picture turned
// by transformation; stored: the stored picture's size.
QRect storedRegion(const QRect &region, QImageIOHandler::Transformations transformation,
                   const QSize &stored)
{
    QRect r = region;
    if (transformation & QImageIOHandler::TransformationRotate90) // turned clockwise
        r = QRect(r.y(), stored.height() - r.x() - r.width(), r.height(), r.width());
    if (transformation & QImageIOHandler::TransformationMirror)
        r.moveLeft(stored.width() - r.x() - r.width());
    if (transformation & QImageIOHandler::TransformationFlip)
        r.moveTop(stored.height() - r.y() - r.height());
    return r;
}

// What a decode builds; it lives outside the functions a libjpeg error jumps
// out of, so the jump skips no destructor. The stages below keep everything
// they set here, and only values without destructors on their own stacks.
struct DecodeState
{
    QImageIOHandler::Transformations transformation;
    QSize fullSize;
    qint64 memoryLimit = 0;
    QSize box;
    QRect region; // as shown; empty: the whole picture
    bool regionOutside = false;
    // What the header says, and the size rows are scaled to, as stored.
    QSize stored;
    bool cmyk = false;
    QSize target;
    bool inPasses = false;
    bool direct = false;
    bool coarse = false; // PictureRequest::coarse
    QImage image;
    QByteArray profile;
    std::vector<uchar> row;
    std::vector<uchar> inks;
    std::unique_ptr<RowScaler> scaler;
    BandHandOver *handOver = nullptr;
    std::unique_ptr<ScalingPipeline> pipeline; // goes before the scaler it feeds
    // A pass of a progressive picture, as coarse as the scans read so far.
    QImage passImage;
    std::unique_ptr<RowScaler> passScaler;
};

// One output pass of the scans read so far, at target size. Called inside
// runDecode's error handling, between jpeg_start_output and jpeg_finish_output.
void readPass(jpeg_decompress_struct &info, DecodeState &state)
{
    const QSize &target = state.target;
    const bool cmyk = state.cmyk;
    const int width = int(info.output_width);
    const bool direct = QSize(width, int(info.output_height)) == target;
    if (direct) {
        state.passImage = QImage(target, QImage::Format_RGB32);
    } else {
        state.passScaler = std::make_unique<RowScaler>(
            width, QRect(0, 0, width, int(info.output_height)), target, false);
        state.row.resize(size_t(width) * 4);
    }
    state.inks.resize(cmyk ? size_t(width) * 4 : 0);
    while (info.output_scanline < info.output_height) {
        const int y = int(info.output_scanline);
        uchar *bgrx = direct ? state.passImage.scanLine(y) : state.row.data();
        JSAMPROW line = cmyk ? state.inks.data() : bgrx;
        jpeg_read_scanlines(&info, &line, 1);
        if (cmyk)
            cmykToBgrx(state.inks.data(), bgrx, width, info.saw_Adobe_marker);
        if (!direct)
            state.passScaler->addRow(y, bgrx);
    }
    if (!direct)
        state.passImage = state.passScaler->take();
}

// A part at full size: only the blocks under it are decoded across, and the
// rows above it are skipped, so a picture far over the memory budget shows
// sharp where the user looks. Called inside runDecode's error handling.
void runRegionDecode(jpeg_decompress_struct &info, DecodeState &state)
{
    const QRect region = state.region.intersected(QRect(QPoint(), state.fullSize));
    if (region.isEmpty()) {
        state.regionOutside = true;
        return;
    }
    const QRect part = storedRegion(region, state.transformation, state.stored);
    state.image = QImage(part.size(), QImage::Format_RGB32);
    if (state.image.isNull() || state.image.sizeInBytes() > state.memoryLimit) {
        state.image = {};
        return; // refused by size, told by the caller
    }
    jpeg_start_decompress(&info);
    // The crop starts at a block's edge left of the part, and may be wider.
    JDIMENSION left = JDIMENSION(part.x()), width = JDIMENSION(part.width());
    jpeg_crop_scanline(&info, &left, &width);
    const int skip = part.x() - int(left);
    if (part.y() > 0)
        jpeg_skip_scanlines(&info, JDIMENSION(part.y()));
    state.row.resize(size_t(info.output_width) * 4);
    if (state.cmyk)
        state.inks.resize(size_t(info.output_width) * 4);
    for (int y = 0; y < part.height(); ++y) {
        JSAMPROW line = state.cmyk ? state.inks.data() : state.row.data();
        jpeg_read_scanlines(&info, &line, 1);
        if (state.cmyk)
            cmykToBgrx(state.inks.data(), state.row.data(), int(info.output_width),
                       info.saw_Adobe_marker);
        std::memcpy(state.image.scanLine(y), state.row.data() + size_t(skip) * 4,
                    size_t(part.width()) * 4);
    }
    // The rows below are not wanted: no finish, which would decode them.
    jpeg_abort_decompress(&info);
}

// The header, the ICC profile, the picture's sizes and the colours asked of libjpeg.
void readHeader(jpeg_decompress_struct &info, DecodeState &state, const QByteArray &data)
{
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(data.constData()),
                 static_cast<unsigned long>(data.size()));
    jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&info, TRUE);
    JOCTET *profile = nullptr;
    unsigned int profileLength = 0;
    if (jpeg_read_icc_profile(&info, &profile, &profileLength)) {
        state.profile =
            QByteArray(reinterpret_cast<const char *>(profile), qsizetype(profileLength));
        std::free(profile);
    }
    const bool turned = state.transformation & QImageIOHandler::TransformationRotate90;
    state.stored = QSize(int(info.image_width), int(info.image_height));
    state.fullSize = turned ? state.stored.transposed() : state.stored;
    state.cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = state.cmyk ? JCS_CMYK : JCS_EXT_BGRX;
    info.dct_method = JDCT_ISLOW;
}

// The target size, and the smallest DCT scale, in eighths, not smaller than it.
void chooseScale(jpeg_decompress_struct &info, DecodeState &state)
{
    const bool turned = state.transformation & QImageIOHandler::TransformationRotate90;
    const QSize shown = PictureTargetSize(state.fullSize, state.box, state.memoryLimit);
    state.target = turned ? shown.transposed() : shown;
    const QSize &stored = state.stored, &target = state.target;
    int eighths = 1;
    while (eighths < 8 && (qint64(stored.width()) * eighths < qint64(target.width()) * 8 ||
                           qint64(stored.height()) * eighths < qint64(target.height()) * 8))
        ++eighths;
    state.handOver->setFullSize(state.fullSize);
    info.scale_num = unsigned(eighths);
    info.scale_denom = 8;
    // A progressive picture the user waits for shows pass by pass, coarse to fine.
    state.inPasses = info.progressive_mode && state.handOver->isActive();
    info.buffered_image = state.inPasses;
}

// Seen in passing, the DCT's own size will do when within twice the one
// asked: no row is scaled.
void keepDctSize(const jpeg_decompress_struct &info, DecodeState &state)
{
    const QSize output(int(info.output_width), int(info.output_height));
    if (state.coarse && output.width() <= 2 * state.target.width() &&
        output.height() <= 2 * state.target.height() &&
        qint64(output.width()) * output.height() * 4 <= state.memoryLimit)
        state.target = output;
}

// Hands over a pass whenever one is due, as the scans arrive, then starts the
// output the final rows come from. False when the user no longer waits.
bool showPasses(jpeg_decompress_struct &info, DecodeState &state)
{
    bool shown = false;
    for (;;) {
        const int status = jpeg_consume_input(&info);
        if (status == JPEG_REACHED_EOI || status == JPEG_SUSPENDED)
            break;
        if (status != JPEG_SCAN_COMPLETED || !state.handOver->isDue())
            continue;
        jpeg_start_output(&info, info.input_scan_number);
        readPass(info, state);
        jpeg_finish_output(&info);
        shown = true;
        if (!state.handOver->pass(state.passImage)) {
            jpeg_abort_decompress(&info);
            return false;
        }
    }
    state.passImage = QImage();
    // Its rows replace the last pass whole: no bands after passes.
    if (shown)
        state.handOver->disable();
    jpeg_start_output(&info, info.input_scan_number);
    return true;
}

// The picture the rows go into, or the scaler they go through. False when
// there is no room for it: refused by size, told by the caller.
bool prepareRows(const jpeg_decompress_struct &info, DecodeState &state)
{
    const int width = int(info.output_width), height = int(info.output_height);
    state.direct = QSize(width, height) == state.target;
    if (state.direct) {
        state.image = QImage(state.target, QImage::Format_RGB32);
        if (state.image.isNull())
            return false;
    } else {
        state.scaler =
            std::make_unique<RowScaler>(width, QRect(0, 0, width, height), state.target, false);
        if (state.scaler->isNull())
            return false;
        state.row.resize(size_t(width) * 4);
        if (ScalingPipeline::pays(width, height))
            state.pipeline =
                std::make_unique<ScalingPipeline>(*state.scaler, *state.handOver, width);
    }
    if (state.cmyk)
        state.inks.resize(size_t(width) * 4);
    return true;
}

// Every row, handed over as it arrives. False when the user no longer waits.
bool readRows(jpeg_decompress_struct &info, DecodeState &state)
{
    const int width = int(info.output_width);
    const bool direct = state.direct;
    ScalingPipeline *pipeline = state.pipeline.get();
    while (info.output_scanline < info.output_height) {
        const int y = int(info.output_scanline);
        uchar *bgrx = direct     ? state.image.scanLine(y)
                      : pipeline ? pipeline->nextRow()
                                 : state.row.data();
        JSAMPROW line = state.cmyk ? state.inks.data() : bgrx;
        jpeg_read_scanlines(&info, &line, 1);
        if (state.cmyk)
            cmykToBgrx(state.inks.data(), bgrx, width, info.saw_Adobe_marker);
        if (pipeline) {
            if (!pipeline->rowDone(y)) {
                pipeline->finish();
                jpeg_abort_decompress(&info);
                return false;
            }
            continue;
        }
        if (!direct)
            state.scaler->addRow(y, bgrx);
        QImage &built = direct ? state.image : state.scaler->image();
        const int ready = direct ? y + 1 : state.scaler->rowsDone();
        if (!state.handOver->update(built, ready)) {
            jpeg_abort_decompress(&info);
            return false;
        }
    }
    return true;
}

void finishRows(jpeg_decompress_struct &info, DecodeState &state)
{
    if (state.pipeline)
        state.pipeline->finish();
    if (state.inPasses)
        jpeg_finish_output(&info);
    jpeg_finish_decompress(&info);
    state.handOver->finish(state.direct ? state.image : state.scaler->image());
    if (!state.direct)
        state.image = state.scaler->take();
}

// The stages of a decode; a libjpeg error jumps out of any of them.
void decodeStages(jpeg_decompress_struct &info, DecodeState &state, const QByteArray &data)
{
    readHeader(info, state, data);
    if (!state.region.isEmpty())
        return runRegionDecode(info, state);
    chooseScale(info, state);
    jpeg_start_decompress(&info);
    keepDctSize(info, state);
    if (state.inPasses && !showPasses(info, state))
        return;
    if (prepareRows(info, state) && readRows(info, state))
        finishRows(info, state);
}

// False when libjpeg gave up on the data. The jump's only landing: this frame
// holds nothing that changes after setjmp, and the stages keep in state what
// must outlive the jump.
bool runDecode(jpeg_decompress_struct &info, ErrorManager &errors, DecodeState &state,
               const QByteArray &data)
{
    if (setjmp(errors.jump))
        return false;
    decodeStages(info, state, data);
    return true;
}

} // namespace

std::optional<DecodedPicture> JpegDecoder::decode(const QByteArray &data,
                                                  const PictureRequest &request)
{
    DecodeState state;
    state.transformation = exifTransformation(data);
    state.box = request.box;
    state.coarse = request.coarse;
    state.memoryLimit = request.memoryLimit;
    state.region = request.region;
    BandHandOver handOver([&state](QImage &image) { ConvertToSrgb(image, state.profile); });
    // Rows are turned only once the picture is whole.
    if (state.transformation != QImageIOHandler::TransformationNone || !state.region.isEmpty())
        handOver.disable();
    state.handOver = &handOver;

    jpeg_decompress_struct info{};
    ErrorManager errors;
    info.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = errorExit;
    errors.pub.emit_message = emitMessage;
    const bool decoded = runDecode(info, errors, state, data);
    // A decode that libjpeg gave up on leaves the scaling thread at work on
    // the rows before; it ends before the hand-over it uses goes.
    if (state.pipeline)
        state.pipeline->finish();
    const bool progressive = info.progressive_mode;
    jpeg_destroy_decompress(&info);
    if (handOver.stopped())
        return DecodedPicture::failed(PictureFailure::None, state.fullSize);
    // Cut short: shown when some rows, or a progressive picture's first full
    // pass, arrived.
    const bool usable = progressive ? errors.scanAtBreak > 1 : errors.rowsAtBreak > 0;
    if (!decoded || (errors.truncated && !usable) || state.regionOutside)
        return DecodedPicture::failed(PictureFailure::Corrupt);
    if (state.image.isNull())
        return DecodedPicture::failed(PictureFailure::TooLarge, state.fullSize);

    DecodedPicture result;
    result.kind = DecodedPicture::Picture;
    result.fullSize = state.fullSize;
    if (!state.region.isEmpty())
        ConvertToSrgb(state.image, state.profile);
    result.image = Oriented(state.image, state.transformation);
    result.incomplete = errors.truncated;
    return result;
}
