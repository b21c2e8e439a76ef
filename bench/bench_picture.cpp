// A 24-megapixel JPEG shown fitted in a 1920 x 1080 browser area: time from
// Navigate to the picture painted, beside djpeg decoding the same file at the
// same DCT scale and beside the web engine showing it; and resident memory
// while it is shown, beside the memory after start-up.
// Usage: bench_picture [photo.jpg]

#include "BenchGui.h"
#include "BenchUtil.h"
#include "PathText.h"
#include "PictureDecode.h"
#include "TApplication.h"
#include "TPictureView.h"
#include "TWebBrowser.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineView>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <malloc.h>

int main(int argc, char *argv[])
{
    useOffscreenWithoutDisplay();
    TApplication app(argc, argv);
    app.Initialize();
    const int runs = 5;

    QTemporaryDir dir;
    // An argument names the photo to use, written there first if it is missing.
    const QString photo = argc > 1 ? QString::fromLocal8Bit(argv[1]) : dir.filePath("photo.jpg");
    const QString small = dir.filePath("small.png");
    if (!QFile::exists(photo))
        writePhoto(photo, 6000, 4000);
    QImage(32, 24, QImage::Format_RGB32).save(small);
    std::printf("picture: 6000 x 4000 JPEG, %.1f MB; area 1920 x 1080\n",
                QFileInfo(photo).size() / 1e6);

    TWebBrowser browser;
    // Every run decodes: the cache would answer all runs after the first.
    browser.Cache().setBudget(0);
    browser.resize(1920, 1080);
    browser.show();
    waitFor([] { return false; }, 300);
    malloc_trim(0);
    const long startKiB = residentKiB();

    // Ours: Navigate to the first paint of the fitted picture.
    QList<double> ours, shownAt;
    QSize decoded;
    for (int i = 0; i < runs; ++i) {
        browser.Navigate(small);
        waitFor([&] { return browser.PictureView()->fullSize() == QSize(32, 24); }, 5000);
        waitFor([] { return false; }, 50);
        bool painted = false;
        auto connection = QObject::connect(browser.PictureView(), &TPictureView::painted, [&] {
            painted = browser.PictureView()->fullSize() == QSize(6000, 4000);
        });
        QElapsedTimer timer;
        auto shown = QObject::connect(&browser, &TWebBrowser::PictureShown,
                                      [&] { shownAt << timer.nsecsElapsed() / 1e6; });
        timer.start();
        browser.Navigate(photo);
        waitFor([&] { return painted; }, 20000);
        ours << timer.nsecsElapsed() / 1e6;
        QObject::disconnect(connection);
        QObject::disconnect(shown);
        decoded = browser.PictureView()->image().size();
    }
    waitFor([] { return false; }, 500);
    const long shownKiB = residentKiB();
    malloc_trim(0);
    const long shownTrimmedKiB = residentKiB();

    // The decode alone, on this thread.
    QList<double> decodeOnly;
    for (int i = 0; i < runs; ++i) {
        PictureRequest request;
        request.path = photo;
        request.box = QSize(1920, 1080);
        request.memoryLimit = DefaultPictureMemoryLimit;
        QElapsedTimer timer;
        timer.start();
        DecodePicture(request);
        decodeOnly << timer.nsecsElapsed() / 1e6;
    }

    // djpeg at the DCT scale the fitted size needs (the smallest n/8 not below it).
    const double fit = qMin(1920.0 / 6000, 1080.0 / 4000);
    const int eighths = int(std::ceil(fit * 8 - 1e-9));
    const QString scale = QStringLiteral("%1/8").arg(eighths);
    QList<double> djpeg;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        QProcess::execute(QStringLiteral("djpeg"),
                          {QStringLiteral("-scale"), scale, QStringLiteral("-outfile"),
                           QStringLiteral("/dev/null"), photo});
        djpeg << timer.nsecsElapsed() / 1e6;
    }

    // The web engine showing the same file, warmed up on a page first.
    const QString page = dir.filePath("warm.html");
    QFile warm(page);
    warm.open(QIODevice::WriteOnly);
    warm.write("<html><head><title>warm</title></head><body>warm</body></html>");
    warm.close();
    browser.Navigate(page);
    auto engineView = [&] { return qobject_cast<QWebEngineView *>(browser.PageWidget()); };
    waitFor([&] { return engineView() && engineView()->title() == "warm"; }, 30000);
    waitFor([] { return false; }, 500);
    QList<double> engineLoaded, engineDecoded;
    for (int i = 0; i < runs; ++i) {
        QWebEngineView *view = engineView();
        view->load(QUrl(QStringLiteral("about:blank")));
        QSignalSpy blank(view, &QWebEngineView::loadFinished);
        blank.wait(10000);
        bool loaded = false, done = false;
        auto c1 = QObject::connect(view, &QWebEngineView::loadFinished, [&] { loaded = true; });
        auto c2 = QObject::connect(view, &QWebEngineView::titleChanged, [&](const QString &t) {
            done = t == QStringLiteral("decoded");
        });
        QElapsedTimer timer;
        timer.start();
        view->load(UrlFromPath(photo));
        waitFor([&] { return loaded; }, 30000);
        engineLoaded << timer.nsecsElapsed() / 1e6;
        view->page()->runJavaScript(QStringLiteral(
            "document.images[0].decode().then(function () { document.title = 'decoded'; })"));
        waitFor([&] { return done; }, 30000);
        engineDecoded << timer.nsecsElapsed() / 1e6;
        QObject::disconnect(c1);
        QObject::disconnect(c2);
    }

    const double o = median(ours), d = median(djpeg), e = median(engineDecoded);
    std::printf("decoded at %d x %d for the fitted view\n", decoded.width(), decoded.height());
    std::printf("Navigate to painted (ours):      %8.1f ms  (median of %d)\n", o, runs);
    std::printf("  of which decoded and handed over: %6.1f ms\n", median(shownAt));
    std::printf("DecodePicture alone:         %8.1f ms\n", median(decodeOnly));
    std::printf("djpeg -scale %s to /dev/null:   %8.1f ms  (process included)\n", qPrintable(scale),
                d);
    std::printf("web engine, load finished:       %8.1f ms\n", median(engineLoaded));
    std::printf("web engine, image decoded:       %8.1f ms\n", e);
    std::printf("ours / djpeg: %.2f x   web engine / ours: %.1f x\n", o / d, e / o);
    std::printf("resident after start-up:         %8ld KiB\n", startKiB);
    std::printf(
        "resident with the photo shown:   %8ld KiB  (+%ld KiB; after malloc_trim +%ld KiB)\n",
        shownKiB, shownKiB - startKiB, shownTrimmedKiB - startKiB);
    std::printf("one 1920 x 1080 bitmap:          %8d KiB; the full picture: %d KiB\n",
                1920 * 1080 * 4 / 1024, 6000 * 4000 * 4 / 1024);
    return 0;
}
