// A big PNG the user waits for, shown fitted in a 1920 x 1080 browser area:
// when its first rows reach the view, how often more follow, and when the
// whole is painted. A 64 MP picture of noise (slow to inflate), a 100 MP
// one of smooth shades, and a 64 MP interlaced one, shown pass by pass.
// Usage: bench_partialpicture

#include "BenchGui.h"
#include "BenchUtil.h"
#include "BigPictureWriter.h"
#include "PictureNavigator.h"
#include "TApplication.h"
#include "TPictureView.h"
#include "TWebBrowser.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>

namespace {

void noiseRow(int width, int y, uchar *rgb)
{
    // Seeding from the row number makes each row independent of the others, so the same y gives
    // the same bytes in whatever order rows are produced.
    quint32 seed = quint32(y) * 2654435761u + 1;
    for (int x = 0; x < width * 3; ++x) {
        seed = seed * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat after short
        // periods, which would make the noise easier to compress.
        rgb[x] = uchar(seed >> 24);
    }
}

// The divisors keep every channel within a byte at the largest size used: for 10000 x 10000, 9999
// / 40 and 19998 / 80 both give 249.
void shadesRow(int width, int y, uchar *rgb)
{
    for (qsizetype x = 0; x < width; ++x) {
        rgb[x * 3] = uchar(x / 40);
        rgb[x * 3 + 1] = uchar(y / 40);
        rgb[x * 3 + 2] = uchar((x + y) / 80);
    }
}

void measure(TWebBrowser &browser, const QString &small, const char *name, const QString &path,
             const QSize &size)
{
    QList<double> first, whole, bands;
    for (int run = 0; run < 3; ++run) {
        browser.Navigate(small);
        // Each run starts from the small picture, so the big one's size in the view can only come
        // from the Navigate being timed.
        waitFor([&] { return browser.PictureView()->fullSize() == QSize(32, 24); }, 5000);
        // A condition that is never true turns this into a 100 ms pause with the event loop
        // running.
        waitFor([] { return false; }, 100);
        QElapsedTimer timer;
        // Stays -1 if the picture arrives without any partial hand-over.
        double firstAt = -1;
        int count = 0;
        bool painted = false;
        auto partial = QObject::connect(browser.Navigator(), &PictureNavigator::partial, [&] {
            if (firstAt < 0)
                firstAt = timer.nsecsElapsed() / 1e6;
            ++count;
        });
        // A paint counts only when the view holds a picture of the expected size; a late repaint
        // of the small one is ignored.
        auto done = QObject::connect(browser.PictureView(), &TPictureView::painted,
                                     [&] { painted = browser.PictureView()->fullSize() == size; });
        timer.start();
        browser.Navigate(path);
        waitFor([&] { return painted; }, 60000);
        whole << timer.nsecsElapsed() / 1e6;
        first << firstAt;
        bands << count;
        // Both lambdas refer to this run's local variables, while the browser outlives them, so
        // they must be disconnected before the next run.
        QObject::disconnect(partial);
        QObject::disconnect(done);
    }
    std::printf("%-22s first rows in view: %7.0f ms   whole painted: %7.0f ms   hand-overs: %.0f "
                "(medians of 3)\n",
                name, median(first), median(whole), median(bands));
}

} // namespace

int main(int argc, char *argv[])
{
    // Has to come before the application object, which picks the platform when it is constructed.
    useOffscreenWithoutDisplay();
    TApplication app(argc, argv);
    app.Initialize();
    QTemporaryDir dir;
    const QString small = dir.filePath("small.png");
    QImage(32, 24, QImage::Format_RGB32).save(small);
    const QString noise = dir.filePath("noise.png");
    const QString shades = dir.filePath("shades.png");
    const QString interlaced = dir.filePath("interlaced.png");
    std::printf("writing the pictures...\n");
    std::fflush(stdout);
    writeBigPng(
        noise, 8000, 8000, [](int y, uchar *rgb) { noiseRow(8000, y, rgb); }, 6);
    writeBigPng(
        shades, 10000, 10000, [](int y, uchar *rgb) { shadesRow(10000, y, rgb); }, 3);
    writeBigPng(
        interlaced, 8000, 8000, [](int y, uchar *rgb) { shadesRow(8000, y, rgb); }, 3, true);

    TWebBrowser browser;
    // With no cache budget, the second and third runs decode again instead of reusing the first
    // result.
    browser.Cache().setBudget(0);
    browser.resize(1920, 1080);
    browser.show();
    waitFor([] { return false; }, 500);
    // The sizes must equal those written above, since measure recognises the picture by its size.
    measure(browser, small, "64 MP PNG of noise", noise, QSize(8000, 8000));
    measure(browser, small, "100 MP PNG of shades", shades, QSize(10000, 10000));
    measure(browser, small, "64 MP interlaced PNG", interlaced, QSize(8000, 8000));
    return 0;
}
