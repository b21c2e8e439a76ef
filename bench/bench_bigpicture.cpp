// A 100-megapixel PNG and TIFF shown fitted in a 1920 x 1080 area: the time
// and peak memory of our row-by-row decode, beside ImageMagick's
// `convert -resize` of the same file to the same size (a separate process,
// its peak from the kernel's child accounting).
// Usage: bench_bigpicture [side, default 10000]

#include "BenchUtil.h"
#include "BigPictureWriter.h"
#include "PictureLoader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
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
    for (int x = 0; x < width; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const int grain = int(seed >> 30);
        rgb[x * 3] = uchar((x / 40 + grain) & 0xFF);
        rgb[x * 3 + 1] = uchar((y / 40 + grain) & 0xFF);
        rgb[x * 3 + 2] = uchar(((x + y) / 80) & 0xFF);
    }
}

void measure(const char *name, const QString &path, const QString &convert, const QString &out)
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    const bool reset = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
    clear.close();
    const qint64 before = statusKiB("VmRSS:");
    PictureRequest request;
    request.path = path;
    request.box = QSize(1920, 1080);
    request.memoryLimit = DefaultPictureMemoryLimit;
    QElapsedTimer timer;
    timer.start();
    const DecodedPicture picture = PictureLoader::decode(request);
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
    measure("PNG", png, convert, dir.filePath(QStringLiteral("out.png")));
    measure("TIFF", tif, convert, dir.filePath(QStringLiteral("out2.png")));
    return 0;
}
