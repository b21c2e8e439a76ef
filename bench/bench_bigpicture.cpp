// A 100-megapixel PNG and TIFF shown fitted in a 1920 x 1080 area: the time
// and peak memory of our row-by-row decode, beside ImageMagick's
// `convert -resize` of the same file to the same size (a separate process,
// its peak from the kernel's child accounting). Then a JPEG of that size: a
// 1920 x 1080 part at full size, as the view asks when zoomed in, beside
// `djpeg -crop` of the same part.
// Usage: bench_bigpicture [side, default 10000]

#include "BenchUtil.h"
#include "BigPictureWriter.h"
#include "DecodePool.h"
#include "PictureDecode.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

namespace {

// Smooth shades with a little grain, so the file is not all runs.
void makeRow(int width, int y, uchar *rgb)
{
    quint32 seed = quint32(y) * 2654435761u;
    for (qsizetype x = 0; x < width; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const int grain = int(seed >> 30);
        rgb[x * 3] = uchar((x / 40 + grain) & 0xFF);
        rgb[x * 3 + 1] = uchar((y / 40 + grain) & 0xFF);
        rgb[x * 3 + 2] = uchar(((x + y) / 80) & 0xFF);
    }
}

// Starts the peak of resident memory afresh; false where the kernel cannot.
bool resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// As the viewer asks for a picture fitted in a 1920 x 1080 area.
PictureRequest fitted(const QString &path)
{
    PictureRequest request;
    request.path = path;
    request.box = QSize(1920, 1080);
    request.memoryLimit = DefaultPictureMemoryLimit;
    return request;
}

void measure(const char *name, const QString &path, const QString &convert, const QString &out)
{
    const bool reset = resetPeak();
    const qint64 before = statusKiB("VmRSS:");
    const PictureRequest request = fitted(path);
    QElapsedTimer timer;
    timer.start();
    const DecodedPicture picture = DecodePicture(request);
    const qint64 ours = timer.elapsed();
    const qint64 peak = statusKiB("VmHWM:") - before;
    std::printf("%-5s %6.1f MB file  ours: %6lld ms, peak +%lld MiB%s, shown %dx%d%s\n", name,
                QFileInfo(path).size() / 1e6, ours, peak / 1024, reset ? "" : " (not reset)",
                picture.image.width(), picture.image.height(),
                picture.failure == PictureFailure::None ? "" : " FAILED");
    if (convert.isEmpty()) {
        std::printf("%-5s convert: not installed\n", name);
        return;
    }
    timer.restart();
    const int status = QProcess::execute(
        convert, {path, QStringLiteral("-resize"), QStringLiteral("1920x1080"), out});
    const qint64 theirs = timer.elapsed();
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    std::printf("%-5s convert -resize: %6lld ms, peak %ld MiB (largest child so far)%s\n", name,
                theirs, usage.ru_maxrss / 1024, status == 0 ? "" : " FAILED");
}

// libpng alone reading every row as 32-bit pixels, nothing kept: the floor
// of any PNG decode.
qint64 libpngAlone(const QString &path)
{
    QElapsedTimer timer;
    timer.start();
    FILE *file = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!file)
        return -1;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    std::vector<uchar> row;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return -1;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_bgr(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    row.resize(png_get_rowbytes(png, info));
    const png_uint_32 height = png_get_image_height(png, info);
    for (png_uint_32 y = 0; y < height; ++y)
        png_read_row(png, row.data(), nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return timer.elapsed();
}

qint64 decodedInProcess(const QString &path)
{
    QElapsedTimer timer;
    timer.start();
    return DecodePicture(fitted(path)).failure == PictureFailure::None ? timer.elapsed() : -1;
}

// Asked of a decoding worker as the viewer asks, to the answer in this process.
qint64 throughWorker(const QString &path)
{
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<PictureReply> reply = DecodePool::shared()->submit(fitted(path));
    while (!reply->isFinished())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return reply->picture().failure == PictureFailure::None ? timer.elapsed() : -1;
}

// Written by cjpeg from rows streamed to it, so nothing holds the picture.
bool writeBigJpeg(const QString &path, int side)
{
    QProcess cjpeg;
    cjpeg.start(QStringLiteral("cjpeg"), {QStringLiteral("-quality"), QStringLiteral("90"),
                                          QStringLiteral("-outfile"), path});
    if (!cjpeg.waitForStarted())
        return false;
    cjpeg.write(QByteArray("P6\n") + QByteArray::number(side) + ' ' + QByteArray::number(side) +
                "\n255\n");
    std::vector<uchar> row(size_t(side) * 3);
    for (int y = 0; y < side; ++y) {
        makeRow(side, y, row.data());
        cjpeg.write(reinterpret_cast<const char *>(row.data()), qint64(row.size()));
        while (cjpeg.bytesToWrite() > (8 << 20))
            cjpeg.waitForBytesWritten(-1);
    }
    cjpeg.closeWriteChannel();
    return cjpeg.waitForFinished(-1) && cjpeg.exitCode() == 0;
}

void measureRegion(const QString &path, int side)
{
    const QRect part(side / 2 - 960, side / 2 - 540, 1920, 1080);
    const bool reset = resetPeak();
    const qint64 before = statusKiB("VmRSS:");
    PictureRequest request;
    request.path = path;
    request.region = part;
    request.memoryLimit = DefaultPictureMemoryLimit;
    QElapsedTimer timer;
    timer.start();
    const DecodedPicture picture = DecodePicture(request);
    const qint64 ours = timer.elapsed();
    std::printf("JPEG  1920x1080 part at full size  ours: %6lld ms, peak +%lld MiB%s, %dx%d%s\n",
                ours, (statusKiB("VmHWM:") - before) / 1024, reset ? "" : " (not reset)",
                picture.image.width(), picture.image.height(),
                picture.failure == PictureFailure::None ? "" : " FAILED");
    if (QStandardPaths::findExecutable(QStringLiteral("djpeg")).isEmpty()) {
        std::printf("JPEG  djpeg: not installed\n");
        return;
    }
    timer.restart();
    const int status = QProcess::execute(
        QStringLiteral("djpeg"), {QStringLiteral("-crop"),
                                  QStringLiteral("%1x%2+%3+%4")
                                      .arg(part.width())
                                      .arg(part.height())
                                      .arg(part.x())
                                      .arg(part.y()),
                                  QStringLiteral("-outfile"), QStringLiteral("/dev/null"), path});
    std::printf("JPEG  djpeg -crop of the same part: %6lld ms%s\n", timer.elapsed(),
                status == 0 ? "" : " FAILED");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int side = argc > 1 ? std::atoi(argv[1]) : 10000;
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("big.png"));
    const QString tif = dir.filePath(QStringLiteral("big.tif"));
    std::printf("writing %d x %d (%.0f megapixels) PNG and TIFF...\n", side, side,
                double(side) * side / 1e6);
    std::fflush(stdout);
    const RowMaker make = [side](int y, uchar *rgb) { makeRow(side, y, rgb); };
    if (!writeBigPng(png, side, side, make, 3) ||
        !writeBigTiff(tif, side, side, make, COMPRESSION_LZW, 16)) {
        std::printf("could not write the pictures\n");
        return 1;
    }
    const QString convert = QStandardPaths::findExecutable(QStringLiteral("convert"));
    DecodePool::shared()->prepare();
    measure("PNG", png, convert, dir.filePath(QStringLiteral("out.png")));
    // In turns, so that a machine busy with something else weighs on both alike.
    QList<double> alone, inProcess, worker;
    for (int i = 0; i < 5; ++i) {
        alone << double(libpngAlone(png));
        inProcess << double(decodedInProcess(png));
        worker << double(throughWorker(png));
    }
    std::printf("PNG   libpng alone, every row: %6.0f ms; shown size, in process: %6.0f ms "
                "(%.2f x), through a worker: %6.0f ms (%.2f x; medians of 5)\n",
                median(alone), median(inProcess), median(inProcess) / median(alone), median(worker),
                median(worker) / median(alone));
    measure("TIFF", tif, convert, dir.filePath(QStringLiteral("out2.png")));
    QFile::remove(png);
    QFile::remove(tif);

    const QString jpeg = dir.filePath(QStringLiteral("big.jpg"));
    if (!writeBigJpeg(jpeg, side)) {
        std::printf("JPEG  could not be written (cjpeg)\n");
        return 0;
    }
    measure("JPEG", jpeg, convert, dir.filePath(QStringLiteral("out3.png")));
    measureRegion(jpeg, side);
    return 0;
}
