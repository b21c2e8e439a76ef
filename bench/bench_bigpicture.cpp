// A 100-megapixel PNG and TIFF shown fitted in a 1920 x 1080 area: the time
// and peak memory of our row-by-row decode, beside ImageMagick's
// `convert -resize` of the same file to the same size (a separate process,
// its peak from the kernel's child accounting).
// Usage: bench_bigpicture [side, default 10000]

#include "PictureLoader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>
#include <png.h>
#include <sys/resource.h>
#include <tiffio.h>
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

bool writePng(const QString &path, int side)
{
    FILE *file = std::fopen(QFile::encodeName(path).constData(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (!file || setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, file);
    png_set_compression_level(png, 3);
    png_set_IHDR(png, info, png_uint_32(side), png_uint_32(side), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uchar> row(size_t(side) * 3);
    for (int y = 0; y < side; ++y) {
        makeRow(side, y, row.data());
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

bool writeTiff(const QString &path, int side)
{
    TIFF *tiff = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tiff)
        return false;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(side));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(side));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(16));
    std::vector<uchar> row(size_t(side) * 3);
    bool ok = true;
    for (int y = 0; y < side && ok; ++y) {
        makeRow(side, y, row.data());
        ok = TIFFWriteScanline(tiff, row.data(), uint32_t(y), 0) == 1;
    }
    TIFFClose(tiff);
    return ok;
}

qint64 statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    return -1;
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
    if (!writePng(png, side) || !writeTiff(tif, side)) {
        std::printf("could not write the pictures\n");
        return 1;
    }
    const QString convert = QStandardPaths::findExecutable(QStringLiteral("convert"));
    measure("PNG", png, convert, dir.filePath(QStringLiteral("out.png")));
    measure("TIFF", tif, convert, dir.filePath(QStringLiteral("out2.png")));
    return 0;
}
