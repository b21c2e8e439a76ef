// What decoding in worker processes costs and what it buys:
// - the process boundary: the same pictures decoded in this process and
//   through the pool (job, descriptor, shared memory, copy);
// - a hung decode overtaken: Navigate to the next picture after a file whose
//   decode never ends, beside the same Navigate with nothing before it;
// - an animation: the longest the GUI's event loop is kept from turning while
//   a 4000 x 4000 GIF with zero delays plays, beside a still picture shown and
//   beside QMovie decoding it on the GUI thread as the viewer used to.
// Usage: bench_decodepool

#include "BenchGui.h"
#include "BenchUtil.h"
#include "DecodePool.h"
#include "PictureDecode.h"
#include "TApplication.h"
#include "TPictureView.h"
#include "TWebBrowser.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QMovie>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <functional>

namespace {

// The longest gap between turns of the event loop over ms.
double longestStall(int ms, const std::function<void()> &during = {})
{
    LoopGapMeter meter;
    meter.onTick = during;
    meter.start();
    waitFor([] { return false; }, ms);
    meter.stopMs();
    return meter.longestMs();
}

QImage photo(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(90, 140, 200));
    QPainter painter(&image);
    for (int i = 0; i < 40; ++i)
        painter.fillRect(i * width / 40, (i * 37) % height, width / 30, height / 5,
                         QColor::fromHsv(i * 9, 160, 200));
    return image;
}

} // namespace

int main(int argc, char *argv[])
{
    useOffscreenWithoutDisplay();
    TApplication app(argc, argv);
    app.Initialize();
    QTemporaryDir dir;
    const int runs = 30;

    // 1. The process boundary.
    struct Case
    {
        const char *name;
        QString path;
        QSize box;
    };
    photo(32, 24).save(dir.filePath("tiny.png"));
    photo(640, 480).save(dir.filePath("small.png"));
    photo(6000, 4000).save(dir.filePath("photo.jpg"), "JPEG", 90);
    const QList<Case> cases{
        {"32 x 24 PNG", dir.filePath("tiny.png"), {}},
        {"640 x 480 PNG", dir.filePath("small.png"), {}},
        {"6000 x 4000 JPEG fitted to 1920 x 1080", dir.filePath("photo.jpg"), QSize(1920, 1080)}};
    DecodePool pool;
    // Started before timing: start-up is measured apart.
    QElapsedTimer startUp;
    startUp.start();
    PictureRequest warm;
    warm.path = dir.filePath("tiny.png");
    warm.memoryLimit = DefaultPictureMemoryLimit;
    const auto first = pool.submit(warm);
    waitFor([&] { return first->isFinished(); }, 20000);
    const double firstMs = startUp.nsecsElapsed() / 1e6;
    std::printf("first picture through a new pool (worker start included): %.1f ms\n", firstMs);
    std::printf("%-40s %12s %12s %10s\n", "picture", "in-process", "worker", "boundary");
    for (const Case &c : cases) {
        PictureRequest request;
        request.path = c.path;
        request.box = c.box;
        request.memoryLimit = DefaultPictureMemoryLimit;
        QList<double> local, remote;
        const int n = c.box.isValid() ? 5 : runs;
        for (int i = 0; i < n; ++i) {
            QElapsedTimer timer;
            timer.start();
            DecodePicture(request);
            local << timer.nsecsElapsed() / 1e6;
            timer.start();
            const auto reply = pool.submit(request);
            waitFor([&] { return reply->isFinished(); }, 20000);
            remote << timer.nsecsElapsed() / 1e6;
        }
        std::printf("%-40s %9.2f ms %9.2f ms %+7.2f ms\n", c.name, median(local), median(remote),
                    median(remote) - median(local));
    }

    // 2. A hung decode overtaken (the worker built with test hooks hangs on it).
    DecodePool::setWorkerProgram(QStringLiteral(QUILLOM_TEST_DECODER));
    QFile hang(dir.filePath("hang.png"));
    hang.open(QIODevice::WriteOnly);
    hang.write("QUILLOM-TEST-HANG");
    hang.close();
    {
        TWebBrowser browser;
        browser.resize(1920, 1080);
        browser.show();
        DecodePool::shared()->setTimeoutMs(60000);
        DecodePool::shared()->setGraceMs(
            qEnvironmentVariableIntValue("GRACE") ? qEnvironmentVariableIntValue("GRACE") : 150);
        const QString good = dir.filePath("small.png");
        QList<double> alone, afterHang;
        for (int i = 0; i < 5; ++i) {
            browser.Navigate(dir.filePath("tiny.png"));
            waitFor([&] { return browser.PictureView()->fullSize() == QSize(32, 24); }, 10000);
            waitFor([] { return false; }, 1500); // the spare is up again
            QElapsedTimer timer;
            timer.start();
            browser.Navigate(good);
            waitFor([&] { return browser.PictureView()->fullSize() == QSize(640, 480); }, 10000);
            alone << timer.nsecsElapsed() / 1e6;

            browser.Navigate(dir.filePath("tiny.png"));
            waitFor([&] { return browser.PictureView()->fullSize() == QSize(32, 24); }, 10000);
            waitFor([] { return false; }, 1500);
            browser.Navigate(hang.fileName());
            waitFor([] { return false; }, 50); // the user looks at nothing for a moment
            timer.start();
            browser.Navigate(good);
            waitFor([&] { return browser.PictureView()->fullSize() == QSize(640, 480); }, 10000);
            afterHang << timer.nsecsElapsed() / 1e6;
        }
        std::printf("next picture shown, nothing before it:   %8.1f ms\n", median(alone));
        std::printf("next picture shown, after a hung decode: %8.1f ms  (workers killed: %d)\n",
                    median(afterHang), DecodePool::shared()->statistics().workersKilled);
    }

    // 3. The animation.
    const QString gif = dir.filePath("anim.gif");
    QProcess::execute(QStringLiteral("convert"),
                      {QStringLiteral("-size"), QStringLiteral("4000x4000"),
                       QStringLiteral("xc:red"), QStringLiteral("xc:blue"), QStringLiteral("-set"),
                       QStringLiteral("delay"), QStringLiteral("0"), QStringLiteral("-loop"),
                       QStringLiteral("0"), gif});
    if (!QFile::exists(gif)) {
        std::printf("no animation: ImageMagick's convert is needed to write it\n");
        return 1;
    }
    std::printf("animation: 4000 x 4000 GIF, 2 frames, zero delays, %.1f kB\n",
                QFileInfo(gif).size() / 1e3);
    const int playMs = 5000;
    TWebBrowser browser;
    browser.resize(1280, 960);
    browser.show();
    browser.Navigate(dir.filePath("small.png"));
    waitFor([&] { return browser.PictureView()->fullSize() == QSize(640, 480); }, 10000);
    const double still = longestStall(playMs);
    browser.Navigate(gif);
    waitFor([&] { return browser.PictureView()->isAnimated(); }, 30000);
    int frames = 0;
    QRgb last = 0;
    const double playing = longestStall(playMs, [&] {
        const QImage &image = browser.PictureView()->image();
        const QRgb now = image.isNull() ? 0 : image.pixel(0, 0);
        frames += now != last;
        last = now;
    });
    // As the viewer did before: QMovie decoding on this thread at full size.
    QMovie movie(gif);
    int movieFrames = 0;
    QObject::connect(&movie, &QMovie::frameChanged, [&] { ++movieFrames; });
    movie.start();
    const double inGui = longestStall(playMs);
    movie.stop();
    std::printf("longest event-loop stall over %.0f s, a still picture shown: %7.1f ms\n",
                playMs / 1e3, still);
    std::printf("  the GIF playing, frames from the worker:            %7.1f ms  (%d frames)\n",
                playing, frames);
    std::printf("  the GIF playing through QMovie on the GUI thread:   %7.1f ms  (%d frames)\n",
                inGui, movieFrames);
    return 0;
}
