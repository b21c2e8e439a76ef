// 200 Navigate calls through a directory of mixed pictures at key-repeat pace,
// as when an arrow key is held in the file list: the longest the event loop
// is kept from turning, how many pictures were actually shown while the key
// was held, and how long the last one takes to appear once the key is let go.
// Run twice: with no cache of decoded pictures (every picture decoded), and
// with the default cache (the walk passes the same files again).

#include "BenchGui.h"
#include "BenchUtil.h"
#include "PathText.h"
#include "TApplication.h"
#include "TPictureView.h"
#include "TWebBrowser.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

int main(int argc, char *argv[])
{
    useOffscreenWithoutDisplay();
    TApplication app(argc, argv);
    app.Initialize();
    const int calls = 200;
    const int repeatMs = 33; // a typical key repeat of 30 a second

    QTemporaryDir dir;
    QStringList files;
    for (int i = 0; i < 6; ++i) {
        files << dir.filePath(QStringLiteral("photo%1.jpg").arg(i));
        writePhoto(files.last(), i % 2 ? 4000 : 6000, i % 2 ? 3000 : 4000, i);
    }
    for (int i = 0; i < 3; ++i) {
        files << dir.filePath(QStringLiteral("shot%1.png").arg(i));
        writePhoto(files.last(), 2560, 1440, 10 + i);
    }
    const QDir fixtures(QStringLiteral(QUILLOM_TEST_DATA "/pictures"));
    for (const QString &name : fixtures.entryList({"*.tga", "*.pcx", "*.bmp", "*.emf", "*.wmf",
                                                   "*.gif", "*.tif", "*.ico", "*.svg", "*.webp"})) {
        files << dir.filePath(name);
        QFile::copy(fixtures.filePath(name), files.last());
    }
    std::printf("%lld files: 6 JPEG photos of 12 to 24 megapixels, 3 PNG of 2560 x 1440, "
                "%lld small pictures of the other formats\n",
                qint64(files.size()), qint64(files.size() - 9));

    for (const bool cached : {false, true}) {
        TWebBrowser browser;
        if (!cached)
            browser.Cache().setBudget(0);
        browser.resize(1920, 1080);
        browser.show();

        // The sequence ends on the first 24-megapixel photo.
        const qsizetype offset = files.size() - (calls - 1) % files.size();
        const auto fileAt = [&](int call) { return files[(call + offset) % files.size()]; };
        const QString last = fileAt(calls - 1);

        int answered = 0;
        QObject::connect(&browser, &TWebBrowser::PictureShown, [&] { ++answered; });

        QElapsedTimer clock;
        clock.start();
        LoopGapMeter gaps;
        gaps.start();

        int sent = 0;
        qint64 lastSentNs = 0, lastShownNs = 0;
        int shownWhileHeld = 0;
        qint64 shownKey = 0;
        QEventLoop loop;
        QTimer keys;
        keys.setTimerType(Qt::PreciseTimer);
        QObject::connect(&keys, &QTimer::timeout, [&] {
            if (sent == calls) {
                keys.stop();
                return;
            }
            browser.Navigate(fileAt(sent));
            ++sent;
            if (sent == calls)
                lastSentNs = clock.nsecsElapsed();
        });
        QObject::connect(browser.PictureView(), &TPictureView::painted, [&] {
            const qint64 key = browser.PictureView()->image().cacheKey();
            if (sent < calls && key != shownKey)
                ++shownWhileHeld;
            shownKey = key;
            if (sent == calls && !lastShownNs && browser.LocationURL() == UrlFromPath(last) &&
                browser.PictureView()->fullSize() == QSize(6000, 4000)) {
                lastShownNs = clock.nsecsElapsed();
                QTimer::singleShot(200, &loop, &QEventLoop::quit);
            }
        });
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        keys.start(repeatMs);
        loop.exec();

        const bool lastShown = browser.LocationURL() == UrlFromPath(last) &&
                               browser.currentWidget() == browser.PictureView() && lastShownNs;
        std::printf("\n%s:\n", cached ? "with the cache of decoded pictures (default)"
                                      : "no cache: every picture decoded");
        std::printf("%d Navigate calls, one every %d ms, over %.1f s\n", calls, repeatMs,
                    lastSentNs / 1e9);
        std::printf("longest gap between event-loop turns: %.1f ms\n", gaps.longestMs());
        std::printf("pictures shown while the key was held: %d (%.1f a second)\n", shownWhileHeld,
                    shownWhileHeld / (lastSentNs / 1e9));
        std::printf("answers to the Navigate of their moment: %d\n", answered);
        std::printf("last picture (%s) shown: %s, %.1f ms after the last call\n",
                    qPrintable(QFileInfo(last).fileName()), lastShown ? "yes" : "NO",
                    (lastShownNs - lastSentNs) / 1e6);
        if (!lastShown)
            return 1;
    }
    return 0;
}
