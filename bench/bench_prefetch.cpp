// Walking a folder of 24-megapixel JPEG photos in the main window: time from
// the Down key on the picture to the next photo painted, after the user has
// looked at the current one for a moment (so its neighbours were prefetched),
// and the same with no cache (every photo decoded when asked for); beside
// djpeg -scale 1/4 of the same files in the same run.

#include "BenchGui.h"
#include "BenchMainWindow.h"
#include "BenchUtil.h"
#include "PathText.h"
#include "PictureCache.h"
#include "PictureNavigator.h"
#include "SystemMemory.h"
#include "TApplication.h"
#include "TPictureView.h"
#include "Unit1.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

int main(int argc, char *argv[])
{
    useOffscreenWithoutDisplay();
    TApplication app(argc, argv);
    app.Initialize();
    const int photos = 5;
    const QSize size(6000, 4000);

    QTemporaryDir dir;
    const QByteArray home = QFile::encodeName(QDir(dir.path()).canonicalPath());
    QStringList files;
    for (int i = 0; i < photos; ++i) {
        files << PathFromBytes(home) + QStringLiteral("/photo%1.jpg").arg(i);
        writePhoto(files.last(), size.width(), size.height(), 100 + i);
    }
    std::printf("%d photos: %d x %d JPEG, about %.1f MB each\n", photos, size.width(),
                size.height(), QFileInfo(files[0]).size() / 1e6);

    ShowMainWindow(home);
    TFileListBox *list = Form1->FileListBox1;
    TWebBrowser *browser = Form1->WebBrowser1;
    TPictureView *view = browser->PictureView();
    waitFor([&] { return list->Count() == photos; }, 10000);
    std::printf("browser area %d x %d\n", browser->width(), browser->height());

    // Index of the photo on screen, once painted.
    int painted = -1;
    QObject::connect(view, &TPictureView::painted, [&] {
        if (view->fullSize() == size)
            painted = int(files.indexOf(list->FileName()));
    });

    list->setCurrentIndex(list->model()->index(0, 0));
    waitFor([&] { return painted == 0; }, 20000);

    // One step down the list by the key on the picture, timed to the paint
    // (and to the moment the picture was handed to the view).
    QList<double> handedOver;
    auto step = [&](int key, int expected) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QElapsedTimer timer;
        auto shown = QObject::connect(browser, &TWebBrowser::PictureShown,
                                      [&] { handedOver << timer.nsecsElapsed() / 1e6; });
        timer.start();
        QCoreApplication::sendEvent(view, &press);
        QCoreApplication::sendEvent(view, &release);
        waitFor([&] { return painted == expected; }, 20000);
        QObject::disconnect(shown);
        return timer.nsecsElapsed() / 1e6;
    };
    // Looking at a photo for a moment: whatever is prefetched has arrived.
    auto look = [&] {
        waitFor([&] { return browser->Navigator()->prefetchPending().isEmpty(); }, 10000);
        waitFor([] { return false; }, 300);
    };

    QList<double> prefetched, cold;
    for (int i = 1; i < photos; ++i) {
        look();
        prefetched << step(Qt::Key_Down, i);
    }
    const double prefetchedHandedOver = median(handedOver);
    handedOver.clear();
    // No cache: nothing is kept, so nothing is prefetched.
    browser->Cache().setBudget(0);
    for (int i = photos - 2; i >= 0; --i) {
        look();
        cold << step(Qt::Key_Up, i);
    }

    QList<double> djpeg;
    for (const QString &file : files) {
        QElapsedTimer timer;
        timer.start();
        QProcess::execute(QStringLiteral("djpeg"),
                          {QStringLiteral("-scale"), QStringLiteral("1/4"),
                           QStringLiteral("-outfile"), QStringLiteral("/dev/null"), file});
        djpeg << timer.nsecsElapsed() / 1e6;
    }

    const double p = median(prefetched), c = median(cold), d = median(djpeg);
    std::printf("key to pixels, prefetched:        %8.1f ms  (median of %lld)\n", p,
                qint64(prefetched.size()));
    std::printf("  of which to the view:           %8.1f ms\n", prefetchedHandedOver);
    std::printf("key to pixels, no cache:          %8.1f ms  (median of %lld)\n", c,
                qint64(cold.size()));
    std::printf("  of which decoded and handed over: %6.1f ms\n", median(handedOver));
    std::printf("djpeg -scale 1/4 to /dev/null:    %8.1f ms  (median of %lld, process included)\n",
                d, qint64(djpeg.size()));
    std::printf("prefetched / djpeg: %.3f (goal: at most 0.25)   no cache / djpeg: %.2f\n", p / d,
                c / d);
    std::printf("cache budget: %lld MB of %lld MB of memory\n", PictureCache::defaultBudget() >> 20,
                SystemMemory::Usable() >> 20);
    delete Form1;
    return p <= d / 4 ? 0 : 1;
}
