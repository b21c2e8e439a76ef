// Where the time of a cold picture goes: a 24-megapixel JPEG that nothing
// prefetched, fitted in a 1920 x 1080 area, stage by stage (opening the file,
// a job's round trip through a worker, reading its EXIF, libjpeg at the DCT
// scale shown, averaging down to the size shown, the whole decode in process
// and through a worker, the copy out of the shared memory, painting), beside
// djpeg at the same scale in the same run.
// Usage: bench_coldpicture [photo.jpg]

#include "BenchGui.h"
#include "BenchUtil.h"
#include "DecodePool.h"
#include "PictureDecode.h"
#include "RowScaler.h"
#include "TApplication.h"
#include "TPictureView.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <jpeglib.h>

namespace {

// Odd on purpose of the median: median() takes element size / 2 of the sorted times, so 7 rounds
// give index 3, a time really measured with three on either side.
constexpr int Runs = 7;

// The stages run in turns, one of each per round, so that whatever else
// loads the machine weighs on all of them alike.
class Rounds
{
public:
    // Registers a stage and hands back the address of its result. The value there stays 0 until
    // run() has finished all rounds, so callers may keep a reference early but must read it late.
    // Stages run in the order they were added.
    double *add(std::function<void()> work)
    {
        m_work.push_back(std::move(work));
        m_times.emplace_back();
        m_medians.push_back(0);
        return &m_medians.back();
    }
    void run()
    {
        for (int round = 0; round < Runs; ++round)
            for (size_t i = 0; i < m_work.size(); ++i) {
                QElapsedTimer timer;
                timer.start();
                m_work[i]();
                // Fractional milliseconds, since some stages take far less than one.
                m_times[i] << timer.nsecsElapsed() / 1e6;
            }
        for (size_t i = 0; i < m_work.size(); ++i)
            m_medians[i] = median(m_times[i]);
    }

private:
    std::vector<std::function<void()>> m_work;
    std::vector<QList<double>> m_times;
    std::deque<double> m_medians; // stable addresses
};

// libjpeg as the decoder calls it, rows into a buffer; each row handed to row.
QSize decodeRows(const QByteArray &data, int eighths, const std::function<void(int, uchar *)> &row)
{
    jpeg_decompress_struct info{};
    // The standard error manager ends the process on a fatal libjpeg error, so no error path leads
    // back here.
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    // libjpeg reads straight from these bytes without copying them, so data has to outlive the
    // decompressor.
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(data.constData()),
                 static_cast<unsigned long>(data.size()));
    jpeg_read_header(&info, TRUE);
    // These settings belong between the two calls around them: jpeg_read_header fills in defaults
    // that would overwrite earlier values, and jpeg_start_decompress fixes the output size from
    // them. BGRX is four bytes a pixel, which the line buffer below counts on.
    info.out_color_space = JCS_EXT_BGRX;
    info.dct_method = JDCT_ISLOW;
    info.scale_num = unsigned(eighths);
    info.scale_denom = 8;
    jpeg_start_decompress(&info);
    std::vector<uchar> line(size_t(info.output_width) * 4);
    while (info.output_scanline < info.output_height) {
        JSAMPROW at = line.data();
        // Taken before the read, because jpeg_read_scanlines moves output_scanline on to the next
        // row.
        const int y = int(info.output_scanline);
        jpeg_read_scanlines(&info, &at, 1);
        if (row)
            row(y, line.data());
    }
    const QSize size(int(info.output_width), int(info.output_height));
    // Allowed only once every row has been read, which the loop above ensures.
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return size;
}

} // namespace

int main(int argc, char *argv[])
{
    useOffscreenWithoutDisplay();
    TApplication app(argc, argv);
    app.Initialize();
    QTemporaryDir dir;
    const QString photo = argc > 1 ? QString::fromLocal8Bit(argv[1]) : dir.filePath("photo.jpg");
    // An existing file is used as it is; the generated photo is written only where the path holds
    // nothing.
    if (!QFile::exists(photo))
        writePhoto(photo, 6000, 4000);
    const QString tiny = dir.filePath("tiny.png");
    QImage(32, 24, QImage::Format_RGB32).save(tiny);
    QFile file(photo);
    file.open(QIODevice::ReadOnly);
    const QByteArray data = file.readAll();
    const QSize area(1920, 1080);
    const QSize full = QImageReader(photo).size();
    const QSize shown = PictureTargetSize(full, area, DefaultPictureMemoryLimit);
    // The smallest scale in eighths that still covers the shown size both ways, so the averaging
    // only ever shrinks. For 6000 x 4000 shown at 1620 x 1080, 2/8 gives a width of 1500, too
    // narrow, and 3/8 gives 2250 x 1500, so eighths is 3. It stops at 8, full size.
    int eighths = 1;
    while (eighths < 8 && (full.width() * eighths < shown.width() * 8 ||
                           full.height() * eighths < shown.height() * 8))
        ++eighths;
    std::printf("picture: %d x %d JPEG, %.1f MB; shown %d x %d from libjpeg at %d/8\n",
                full.width(), full.height(), data.size() / 1e6, shown.width(), shown.height(),
                eighths);

    PictureRequest request;
    request.path = photo;
    request.box = area;
    request.memoryLimit = DefaultPictureMemoryLimit;
    DecodePool *pool = DecodePool::shared();
    pool->prepare();
    // The condition is never true, so this simply turns the event loop for half a second after
    // prepare(), before anything is timed.
    waitFor([] { return false; }, 500);
    const auto throughPool = [&](const PictureRequest &asked) {
        // The reply is held until the wait ends. waitFor asks once a millisecond, so times taken
        // through here include up to about that much polling delay.
        std::unique_ptr<PictureReply> reply = pool->submit(asked);
        waitFor([&] { return reply->isFinished(); }, 20000);
    };

    Rounds rounds;
    const double &open = *rounds.add([&] {
        const int fd = ::open(QFile::encodeName(photo).constData(), O_RDONLY | O_CLOEXEC);
        struct stat info = {};
        ::fstat(fd, &info);
        ::close(fd);
    });
    // Same box and limit as the real request, but a 32 x 24 picture, so hardly any decoding hides
    // the cost of the trip itself.
    PictureRequest small = request;
    small.path = tiny;
    const double &roundTrip = *rounds.add([&] { throughPool(small); });
    const double &exif = *rounds.add([&] {
        // QBuffer wants a non-const array; the copy shares its data with the original, so it adds
        // next to nothing to the time.
        QByteArray bytes = data;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "jpeg");
        reader.setAutoTransform(true);
        (void)reader.transformation();
    });
    std::vector<std::vector<uchar>> rows;
    // Rounded up as libjpeg rounds its output: a width of 6001 at 3/8 is 2250.4 and becomes 2251.
    // The row copies below rely on this matching the decoder's real row length.
    const QSize scaled((full.width() * eighths + 7) / 8, (full.height() * eighths + 7) / 8);
    // Decoded once outside the timing, so the scaling stage is measured without libjpeg. Each row
    // is copied because decodeRows reuses one line buffer.
    decodeRows(data, eighths,
               [&](int, uchar *row) { rows.emplace_back(row, row + size_t(scaled.width()) * 4); });
    const double &libjpeg = *rounds.add([&] { decodeRows(data, eighths, {}); });
    const double &scaling = *rounds.add([&] {
        RowScaler scaler(scaled.width(), QRect(QPoint(), scaled), shown, false);
        for (int y = 0; y < scaled.height(); ++y)
            scaler.addRow(y, rows[size_t(y)].data());
    });
    const double &inProcess = *rounds.add([&] { DecodePicture(request); });
    const double &worker = *rounds.add([&] { throughPool(request); });
    QImage source(shown, QImage::Format_RGB32), copy(shown, QImage::Format_RGB32);
    source.fill(Qt::gray);
    // Both images have the same size and format, so one byte count fits both. constBits() keeps
    // source from detaching, as it shares its pixels with the picture given to the view below.
    const double &copyOut = *rounds.add(
        [&] { std::memcpy(copy.bits(), source.constBits(), size_t(source.sizeInBytes())); });
    TPictureView view;
    view.resize(area);
    view.show();
    DecodedPicture picture;
    picture.kind = DecodedPicture::Picture;
    picture.image = source;
    picture.fullSize = full;
    view.setPicture(picture);
    // Lets the showing and first painting of the view happen before the rounds, not inside them.
    waitFor([] { return false; }, 200);
    // repaint() paints before it returns, where update() would only queue the work and leave
    // nothing to time.
    const double &paint = *rounds.add([&] { view.viewport()->repaint(); });
    const QString scale = QStringLiteral("%1/8").arg(eighths);
    const double &djpeg = *rounds.add([&] {
        QProcess::execute(QStringLiteral("djpeg"),
                          {QStringLiteral("-scale"), scale, QStringLiteral("-outfile"),
                           QStringLiteral("/dev/null"), photo});
    });

    // Every reference bound above reads 0 until this returns, so the printing has to come after
    // it.
    rounds.run();
    std::printf("medians of %d, ms\n", Runs);
    std::printf("open and stat the file:                %7.2f\n", open);
    std::printf("a tiny picture's job through a worker: %7.2f  (request, set-up, wire)\n",
                roundTrip);
    std::printf("EXIF orientation read:                 %7.2f\n", exif);
    std::printf("libjpeg at %d/8 (%d x %d):           %7.2f\n", eighths, scaled.width(),
                scaled.height(), libjpeg);
    std::printf("averaging down to %d x %d:          %7.2f\n", shown.width(), shown.height(),
                scaling);
    std::printf("colour conversion:                        none (no profile)\n");
    std::printf("the whole decode in process:           %7.2f\n", inProcess);
    std::printf("the whole decode through a worker:     %7.2f\n", worker);
    std::printf("copy out of the shared memory:         %7.2f\n", copyOut);
    std::printf("painting the picture fitted:           %7.2f\n", paint);
    std::printf("djpeg -scale %s to /dev/null:         %7.2f  (process included)\n",
                qPrintable(scale), djpeg);
    std::printf("beyond the decode in process: %.1f ms; worker / djpeg %.2f x\n",
                worker - inProcess, worker / djpeg);
    return 0;
}
