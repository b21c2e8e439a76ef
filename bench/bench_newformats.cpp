// A 12-megapixel photo as HEIC, AVIF and JPEG XL, shown fitted in a 1920 x
// 1080 area: time from the request to the pixels through the decoding pool
// and its sandboxed worker, beside our decoder in this process (the worker's
// share), the library's own decode of the same file in this process (libheif
// for HEIC and AVIF, libjxl for JPEG XL) and Debian's command-line decoder.
// And a camera raw file's 12-megapixel preview beside the same JPEG decoded
// alone through the pool.
// Usage: bench_newformats [runs = 5]

#include "DecodePool.h"
#include "PictureDecode.h"
#include "PictureReply.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <jxl/decode.h>
#include <libheif/heif.h>
#include <memory>
#include <vector>

namespace {

// Takes the samples by value, so sorting leaves the caller's vector in run order. An even count
// gives the upper of the two middle values: 4, 1, 3, 2 sorts to 1, 2, 3, 4 and index 2 returns 3.
// There must be at least one sample.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A photo-like picture: smooth light over the frame and fine grain, which
// the encoders cannot make trivially small.
QImage photo(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    // A fixed seed gives the same grain on every start, so file sizes and times can be compared
    // between runs of the benchmark.
    QRandomGenerator random(7);
    for (int y = 0; y < size.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int grain = int(random.bounded(24));
            // The mask keeps each channel in a byte by wrapping, not clamping. At x = 3999 of 4000
            // the red ramp is 254; with a grain of 23 the sum is 277, stored as 21. Blue passes
            // 255 in its ramp alone, since x + y reaches 6998 over a height of 3000, giving 296.
            row[x] = qRgb((x * 255 / size.width() + grain) & 255,
                          (y * 255 / size.height() + grain) & 255,
                          ((x + y) * 127 / size.height() + grain) & 255);
        }
    }
    return image;
}

// Runs a program to its end and reports failure on stderr. Arguments go over as a list with no
// shell between, so paths need no quoting.
bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // The wait also returns false when the program cannot be started, so a tool that is not
    // installed ends up here too, with nothing after the colon. The limit is ten minutes.
    if (!process.waitForFinished(600000) || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program),
                     process.readAllStandardError().constData());
        return false;
    }
    return true;
}

// Times one request from submit until the reply reports itself finished. The same pool serves
// every call, so starting the worker is not part of later figures.
double poolMs(DecodePool &pool, const QString &path)
{
    PictureRequest request;
    request.path = path;
    request.box = QSize(1920, 1080);
    request.memoryLimit = DefaultPictureMemoryLimit;
    QElapsedTimer timer;
    timer.start();
    const std::unique_ptr<PictureReply> reply = pool.submit(request);
    // Waiting this way keeps the event loop turning while the reply is pending; a plain blocking
    // wait would not.
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 60000))
        std::fprintf(stderr, "%s: no answer\n", qPrintable(path));
    // The clock is read before the result is examined, so printing a failure adds nothing to the
    // time.
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (reply->picture().kind != DecodedPicture::Picture)
        std::fprintf(stderr, "%s: not shown (failure %d)\n", qPrintable(path),
                     int(reply->picture().failure));
    return ms;
}

// Our decoder in this process, without the worker and the wire.
double decoderMs(const QString &path)
{
    // Path, box and memory limit are the same as in poolMs, so the difference between the two
    // times is what the pool, the worker and the transfer cost.
    PictureRequest request;
    request.path = path;
    request.box = QSize(1920, 1080);
    request.memoryLimit = DefaultPictureMemoryLimit;
    QElapsedTimer timer;
    timer.start();
    DecodePicture(request);
    return double(timer.nsecsElapsed()) / 1e6;
}

// Decodes the primary image to RGBA at full size, with no fitting to the 1920 x 1080 box. The
// bytes are already in memory, so reading the file is not timed here, while freeing the library's
// objects is.
double heifMs(const QByteArray &data)
{
    QElapsedTimer timer;
    timer.start();
    heif_context *context = heif_context_alloc();
    // The context refers to the caller's bytes instead of copying them, so data has to stay alive
    // and unchanged until heif_context_free below.
    heif_context_read_from_memory_without_copy(context, data.constData(), size_t(data.size()),
                                               nullptr);
    heif_image_handle *handle = nullptr;
    heif_context_get_primary_image_handle(context, &handle);
    heif_image *image = nullptr;
    heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr);
    heif_image_release(image);
    heif_image_handle_release(handle);
    heif_context_free(context);
    return double(timer.nsecsElapsed()) / 1e6;
}

// The libjxl counterpart of heifMs: full size, RGBA, from memory. No parallel runner is set, so
// the decoder works on the calling thread alone.
double jxlMs(const QByteArray &data)
{
    QElapsedTimer timer;
    timer.start();
    JxlDecoder *decoder = JxlDecoderCreate(nullptr);
    // Only the finished image is subscribed to, so the loop below is not stopped for basic info or
    // colour events.
    JxlDecoderSubscribeEvents(decoder, JXL_DEC_FULL_IMAGE);
    JxlDecoderSetInput(decoder, reinterpret_cast<const uint8_t *>(data.constData()),
                       size_t(data.size()));
    // The whole file was handed over at once; this tells the decoder that no more will follow.
    JxlDecoderCloseInput(decoder);
    const JxlPixelFormat format{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    std::vector<uint8_t> pixels;
    // Each turn resumes the decoder where it stopped. The loop ends on the full image, on an
    // error, at the end of the stream, or when more input is wanted, since there is none to give.
    for (JxlDecoderStatus status = JxlDecoderProcessInput(decoder);
         status != JXL_DEC_FULL_IMAGE && status != JXL_DEC_ERROR && status != JXL_DEC_SUCCESS &&
         status != JXL_DEC_NEED_MORE_INPUT;
         status = JxlDecoderProcessInput(decoder)) {
        if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            size_t size = 0;
            JxlDecoderImageOutBufferSize(decoder, &format, &size);
            // The vector gets its final size before its address is passed on, because a later
            // resize could move the memory the decoder writes to. Four 8-bit channels without row
            // padding make 4000 x 3000 x 4 = 48,000,000 bytes.
            pixels.resize(size);
            JxlDecoderSetImageOutBuffer(decoder, &format, pixels.data(), size);
        }
    }
    JxlDecoderDestroy(decoder);
    return double(timer.nsecsElapsed()) / 1e6;
}

// Includes starting the process, reading the input and writing the output file, none of which the
// library figure contains.
double toolMs(const QString &program, const QStringList &arguments)
{
    QElapsedTimer timer;
    timer.start();
    run(program, arguments);
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? QByteArray(argv[1]).toInt() : 5;
    DecodePool::setWorkerProgram(QStringLiteral(QUILLOM_DECODER));
    QTemporaryDir dir;
    const auto at = [&](const char *name) { return dir.filePath(QString::fromLatin1(name)); };

    // The DNG writer of the formats' fixtures, with the photo as its preview.
    const QString dngScript = QStringLiteral(
        "import sys; sys.path.insert(0, sys.argv[1]); import generate; open(sys.argv[3], 'wb')"
        ".write(generate.dng(open(sys.argv[2], 'rb').read(), 4000, 3000))");
    std::printf("making a 4000 x 3000 photo as HEIC, AVIF, JPEG XL and a DNG's preview...\n");
    const QImage picture = photo(QSize(4000, 3000));
    // The PNG is the lossless source for the three encoders. The JPEG becomes the DNG's preview
    // and is also timed by itself at the end.
    if (!picture.save(at("photo.png")) || !picture.save(at("photo.jpg"), "JPEG", 90))
        return 2;
    // The steps run in order and stop at the first failure, so no timing starts unless every file
    // was made.
    if (!run("heif-enc", {"-q", "80", "-o", at("photo.heic"), at("photo.png")}) ||
        !run("avifenc", {"-s", "8", "-j", "2", at("photo.png"), at("photo.avif")}) ||
        !run("cjxl", {"-d", "1", "-e", "3", at("photo.png"), at("photo.jxl")}) ||
        !run("python3", {"-c", dngScript, QStringLiteral(QUILLOM_FORMATS_DATA), at("photo.jpg"),
                         at("photo.dng")}))
        return 2;

    DecodePool pool;
    // Matches the 60 seconds poolMs is willing to wait.
    pool.setTimeoutMs(60000);
    poolMs(pool, at("photo.jpg")); // the worker started and warm

    struct Row
    {
        const char *name;
        QString path;
        // The in-memory decoder for the format; HEIC and AVIF share heifMs.
        double (*library)(const QByteArray &);
        QString tool;
        QStringList toolArguments;
    };
    const Row rows[] = {
        {"HEIC", at("photo.heic"), heifMs, "heif-convert", {at("photo.heic"), at("out.y4m")}},
        {"AVIF", at("photo.avif"), heifMs, "avifdec", {at("photo.avif"), at("out.y4m")}},
        {"JPEG XL", at("photo.jxl"), jxlMs, "djxl", {at("photo.jxl"), at("out.ppm")}},
    };
    std::printf("%-8s %12s %14s %14s %14s %8s\n", "format", "viewer (ms)", "in process (ms)",
                "library (ms)", "its tool (ms)", "ratio");
    for (const Row &row : rows) {
        QFile file(row.path);
        file.open(QIODevice::ReadOnly);
        // Read once, outside the timed calls, and reused by every library run.
        const QByteArray data = file.readAll();
        std::vector<double> viewer, inProcess, library, tool;
        // The four ways take turns within each run, so a slow spell of the machine does not fall
        // on just one column.
        for (int i = 0; i < runs; ++i) {
            viewer.push_back(poolMs(pool, row.path));
            inProcess.push_back(decoderMs(row.path));
            library.push_back(row.library(data));
            tool.push_back(toolMs(row.tool, row.toolArguments));
        }
        // The ratio sets the viewer against the library alone: medians of 300 ms and 150 ms print
        // as 2.00x.
        std::printf("%-8s %12.0f %14.0f %14.0f %14.0f %7.2fx\n", row.name, median(viewer),
                    median(inProcess), median(library), median(tool),
                    median(viewer) / median(library));
    }
    // The DNG was built around this very JPEG, so a ratio above 1 is the extra cost of reaching
    // the preview inside the raw file.
    std::vector<double> raw, jpeg;
    for (int i = 0; i < runs; ++i) {
        raw.push_back(poolMs(pool, at("photo.dng")));
        jpeg.push_back(poolMs(pool, at("photo.jpg")));
    }
    std::printf("raw preview %8.0f ms; its JPEG alone %8.0f ms; ratio %.2fx\n", median(raw),
                median(jpeg), median(raw) / median(jpeg));
    // Shifting by 10 divides by 1024 and rounds down: 1,500,000 bytes print as 1464 KB.
    std::printf("files: HEIC %lld KB, AVIF %lld KB, JPEG XL %lld KB, DNG %lld KB\n",
                QFile(at("photo.heic")).size() >> 10, QFile(at("photo.avif")).size() >> 10,
                QFile(at("photo.jxl")).size() >> 10, QFile(at("photo.dng")).size() >> 10);
    return 0;
}
