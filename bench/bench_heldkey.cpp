// A Down key held over a folder of 12-megapixel photos in the main window,
// as X delivers it: a press, a second's wait, then autorepeat at 30 a second
// (a release and a press marked as repeats each time), posted from a thread
// of its own whatever the window is doing, and the release at the end.
// Figures: the processor time of the viewer and its decoding processes
// against djpeg decoding the pictures that were shown, at the scale they were
// shown at; pictures shown; from the key's release to the last picture
// painted; the event loop's gaps while the key is held; the row reached
// against the presses sent; pictures painted out of order.
//
// The photos are made once in $QUILLOM_HELDKEY_PHOTOS (by default a folder
// under the temporary one) and kept for the next run; $QUILLOM_HELDKEY_BEFORE,
// another build's bench_heldkey, is run first on the same photos, for a
// before and after in one run. Not arguments: the main window takes its
// first argument as the file to open.

#include "BenchGui.h"
#include "BenchMainWindow.h"
#include "BenchUtil.h"
#include "DecodePool.h"
#include "PathText.h"
#include "TApplication.h"
#include "TPictureView.h"
#include "Unit1.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QInputDevice>
#include <QKeyEvent>
#include <QProcess>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int Photos = 75;
constexpr int Distinct = 8; // the rest are copies: each its own file to the viewer
constexpr int Presses = 61;
constexpr int RepeatDelayMs = 1000;
constexpr double RepeatMs = 1000.0 / 30;
constexpr int MeterPollMs = 10;
const QSize PhotoSize(4000, 3000);

double seconds(const timeval &t)
{
    return double(t.tv_sec) + t.tv_usec / 1e6;
}

long minorFaults()
{
    rusage usage = {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

double processSeconds(int who)
{
    rusage usage = {};
    ::getrusage(who, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double procSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return (fields[11].toDouble() + fields[12].toDouble()) / double(::sysconf(_SC_CLK_TCK));
}

// The viewer's own time, its decoding processes' (those still running and
// those already reaped).
double cpuNow()
{
    double total = processSeconds(RUSAGE_SELF) + processSeconds(RUSAGE_CHILDREN);
    for (qint64 pid : DecodePool::shared()->workerPids())
        total += procSeconds(pid);
    return total;
}

QStringList makePhotos(const QString &dir)
{
    QDir().mkpath(dir);
    QStringList files;
    for (int i = 0; i < Photos; ++i) {
        const QString path = QStringLiteral("%1/photo%2.jpg").arg(dir).arg(i, 3, 10, QChar(u'0'));
        if (!QFileInfo::exists(path)) {
            if (i < Distinct)
                writePhoto(path, PhotoSize.width(), PhotoSize.height(), 300 + i);
            else
                QFile::copy(files[i % Distinct], path);
        }
        files << path;
    }
    return files;
}

// The libjpeg scale that gives at least width pixels across.
int scaleEighths(int width)
{
    for (int m = 1; m < 8; ++m)
        if ((PhotoSize.width() * m + 7) / 8 >= width)
            return m;
    return 8;
}

} // namespace

int main(int argc, char *argv[])
{
    useOffscreenWithoutDisplay();
    TApplication app(argc, argv);
    app.Initialize();
    QString photoDir = qEnvironmentVariable("QUILLOM_HELDKEY_PHOTOS");
    if (photoDir.isEmpty())
        photoDir = QDir::tempPath() + QStringLiteral("/quillom-heldkey-photos");
    const QString before = qEnvironmentVariable("QUILLOM_HELDKEY_BEFORE");
    const QStringList files = makePhotos(photoDir);
    if (!before.isEmpty()) {
        std::printf("=== before (%s)\n", qPrintable(before));
        std::fflush(stdout);
        // Not through QProcess: its child watch would stay behind in this
        // process, beside the viewer's own workers.
        qputenv("QUILLOM_HELDKEY_PHOTOS", QFile::encodeName(photoDir));
        qunsetenv("QUILLOM_HELDKEY_BEFORE");
        const QByteArray command = "'" + QFile::encodeName(before) + "' 2>/dev/null";
        if (std::system(command.constData()) != 0)
            std::printf("(the build before failed)\n");
        std::printf("\n=== after (this build)\n");
    }
    std::printf("%d photos of %d x %d (JPEG, about %.1f MB each); Down held: %d presses, "
                "autorepeat after %d ms at 30 a second\n",
                Photos, PhotoSize.width(), PhotoSize.height(), QFileInfo(files[0]).size() / 1e6,
                Presses, RepeatDelayMs);

    const QByteArray home = QFile::encodeName(QDir(photoDir).canonicalPath());
    ShowMainWindow(home);
    TFileListBox *list = Form1->FileListBox1;
    TWebBrowser *browser = Form1->WebBrowser1;
    TPictureView *view = browser->PictureView();
    waitFor([&] { return list->Count() == Photos; }, 20000);
    list->setFocus();
    list->setCurrentIndex(list->model()->index(0, 0));
    waitFor(
        [&] { return view->filePath() == list->FileName() && !browser->Navigator()->isWaiting(); },
        20000);
    // At rest on the first photo: its neighbours prefetched.
    waitFor([&] { return browser->Navigator()->prefetchPending().isEmpty(); }, 20000);
    waitFor([] { return false; }, 500);

    QElapsedTimer clock;
    clock.start();
    timespec clockStart = {};
    ::clock_gettime(CLOCK_MONOTONIC, &clockStart);
    struct Shown
    {
        qint64 ns;
        int index;
        QSize size;
        double cpu;  // processor time so far, viewer and decoders
        double self; // the viewer's own process
        long faults; // its page faults so far
    };
    std::vector<Shown> shown;
    qint64 shownKey = -1;
    int wentBack = 0;
    int paints = 0, paintsAtShown = 0;
    DecodePool::Statistics statsAtShown;
    QObject::connect(view, &TPictureView::painted, [&] {
        ++paints;
        const qint64 key = view->image().cacheKey();
        if (key == shownKey)
            return;
        shownKey = key;
        const int index = int(files.indexOf(view->filePath()));
        if (!shown.empty() && index < shown.back().index)
            ++wentBack;
        shown.push_back({clock.nsecsElapsed(), index, view->image().size(), cpuNow(),
                         processSeconds(RUSAGE_SELF), minorFaults()});
        statsAtShown = DecodePool::shared()->statistics();
        paintsAtShown = paints;
    });

    // How long each press waited for the window.
    std::vector<qint64> postedNs(Presses, 0);
    std::vector<double> keyDelays;
    int pressesHandled = 0;
    struct PressTimer : QObject
    {
        std::function<void()> onPress;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::KeyPress && onPress)
                onPress();
            return false;
        }
    } pressTimer;
    pressTimer.onPress = [&] {
        if (pressesHandled < Presses)
            keyDelays.push_back((clock.nsecsElapsed() - postedNs[size_t(pressesHandled)]) / 1e6);
        ++pressesHandled;
    };
    list->installEventFilter(&pressTimer);

    std::vector<double> gaps;
    LoopGapMeter meter(2);
    QElapsedTimer sinceTick;
    meter.onTick = [&] {
        gaps.push_back(sinceTick.nsecsElapsed() / 1e6);
        sinceTick.restart();
    };

    const int startRow = list->ItemIndex();
    const double cpuBefore = cpuNow();
    const double selfBefore = processSeconds(RUSAGE_SELF);
    const long faultsBefore = minorFaults();
    const qint64 downNs = clock.nsecsElapsed();
    const DecodePool::Statistics statsBefore = DecodePool::shared()->statistics();
    const int paintsBefore = paints;
    std::atomic<qint64> releasedNs{0};
    sinceTick.start();
    meter.start();
    // Made here: the first key event would make it on the keyboard's thread,
    // a child of the application from another thread.
    const QInputDevice *keyboardDevice = QInputDevice::primaryKeyboard();
    std::thread keyboard([&] {
        using namespace std::chrono;
        const auto start = steady_clock::now();
        auto post = [&](QEvent::Type type, bool repeat) {
            QCoreApplication::postEvent(list,
                                        new QKeyEvent(type, Qt::Key_Down, Qt::NoModifier, 0, 0, 0,
                                                      QString(), repeat, 1, keyboardDevice));
        };
        for (int i = 0; i < Presses; ++i) {
            const double at = i == 0 ? 0 : RepeatDelayMs + (i - 1) * RepeatMs;
            std::this_thread::sleep_until(start + duration<double, std::milli>(at));
            postedNs[size_t(i)] = clock.nsecsElapsed();
            if (i > 0)
                post(QEvent::KeyRelease, true);
            post(QEvent::KeyPress, i > 0);
        }
        std::this_thread::sleep_until(
            start + duration<double, std::milli>(RepeatDelayMs + (Presses - 1) * RepeatMs));
        releasedNs = clock.nsecsElapsed();
        post(QEvent::KeyRelease, false);
    });

    // At rest: the picture under the selection painted, and nothing more for
    // a while. Asked every 10 ms: each wake-up is the bench's time counted as
    // the viewer's.
    waitFor(
        [&] {
            return releasedNs && pressesHandled == Presses && !shown.empty() &&
                   shown.back().index == list->ItemIndex() && !browser->Navigator()->isWaiting() &&
                   clock.nsecsElapsed() - shown.back().ns > 700'000'000;
        },
        30000, MeterPollMs);
    keyboard.join();
    meter.stopMs();
    const double cpuAfter = cpuNow();
    const qint64 upNs = releasedNs;

    // The last paint of the selected picture, counted from the release.
    qint64 lastNs = 0;
    double cpuShown = 0, selfShown = 0;
    long faultsShown = 0;
    int whileHeld = 0;
    for (const Shown &s : shown) {
        if (s.ns <= upNs)
            ++whileHeld;
        if (s.index == list->ItemIndex()) {
            lastNs = s.ns;
            cpuShown = s.cpu - cpuBefore;
            selfShown = s.self - selfBefore;
            faultsShown = s.faults - faultsBefore;
        }
    }

    // The floor: djpeg decoding each picture that was shown, at the scale
    // that gives at least the pixels shown.
    const double djpegBefore = processSeconds(RUSAGE_CHILDREN);
    for (const Shown &s : shown) {
        QProcess::execute(
            QStringLiteral("djpeg"),
            {QStringLiteral("-scale"), QStringLiteral("%1/8").arg(scaleEighths(s.size.width())),
             QStringLiteral("-outfile"), QStringLiteral("/dev/null"), files[s.index]});
    }
    const double djpeg = processSeconds(RUSAGE_CHILDREN) - djpegBefore;

    // The bench's own meters, counted in the viewer's time: the wait's poll,
    // the 2 ms ticks and a processor-time read at each picture. Run
    // again on their own, at rest, for as long as the hold was measured.
    waitFor([&] { return browser->Navigator()->prefetchPending().isEmpty(); }, 20000);
    double meters = 0;
    {
        LoopGapMeter alone(2);
        std::vector<double> aloneGaps;
        QElapsedTimer aloneSince;
        alone.onTick = [&] {
            aloneGaps.push_back(aloneSince.nsecsElapsed() / 1e6);
            aloneSince.restart();
        };
        const qint64 spanNs = std::max<qint64>(lastNs - downNs, 1);
        const qint64 readEveryNs = spanNs / qint64(std::max<size_t>(shown.size(), 1));
        QElapsedTimer span;
        qint64 nextRead = 0;
        const double threadBefore = processSeconds(RUSAGE_THREAD);
        aloneSince.start();
        alone.start();
        span.start();
        waitFor(
            [&] {
                if (span.nsecsElapsed() >= nextRead) {
                    cpuNow();
                    nextRead += readEveryNs;
                }
                return span.nsecsElapsed() >= spanNs;
            },
            int(spanNs / 1'000'000) + 1000, MeterPollMs);
        alone.stopMs();
        meters = processSeconds(RUSAGE_THREAD) - threadBefore;
    }

    std::sort(gaps.begin(), gaps.end());
    std::sort(keyDelays.begin(), keyDelays.end());
    auto pct = [](const std::vector<double> &v, double p) {
        return v.empty() ? 0.0 : v[std::min(v.size() - 1, size_t(double(v.size()) * p))];
    };
    const double cpu = cpuAfter - cpuBefore;
    std::printf("processor time, viewer and decoders, key down to the last picture painted: "
                "%.2f s\n",
                cpuShown);
    std::printf("  and to 0.7 s after it, with the neighbours decoded ahead at rest: %.2f s\n",
                cpu);
    std::printf("djpeg on the %lld pictures shown, at their scale: %.2f s  "
                "(ratio %.2f, goal at most 1.3)\n",
                qint64(shown.size()), djpeg, djpeg > 0 ? cpuShown / djpeg : 0.0);
    std::printf("  of which the viewer's own process (window, painting threads): %.2f s "
                "(%ld page faults), its decoders: %.2f s\n",
                selfShown, faultsShown, cpuShown - selfShown);
    std::printf("  of which the bench's own meters, measured on their own: %.2f s "
                "(ratio without them %.2f)\n",
                meters, djpeg > 0 ? (cpuShown - meters) / djpeg : 0.0);
    std::printf("pictures painted while held: %d, in all: %lld; out of order: %d\n", whileHeld,
                qint64(shown.size()), wentBack);
    std::printf("key release to the last picture painted: %.0f ms (goal at most 200)\n",
                (lastNs - upNs) / 1e6);
    std::printf("event loop gaps while held and after (2 ms ticks): p99 %.1f ms, max %.1f ms "
                "(goal p99 at most 16)\n",
                pct(gaps, 0.99), gaps.empty() ? 0.0 : gaps.back());
    std::printf("a press waited for the window: median %.1f ms, p99 %.1f ms, max %.1f ms\n",
                pct(keyDelays, 0.5), pct(keyDelays, 0.99),
                keyDelays.empty() ? 0.0 : keyDelays.back());
    std::printf("decodes started, key down to the last picture: %d for %lld pictures shown; "
                "workers killed %d, started %d; the picture area painted %d times\n",
                statsAtShown.decodesStarted - statsBefore.decodesStarted, qint64(shown.size()),
                statsAtShown.workersKilled - statsBefore.workersKilled,
                statsAtShown.workersStarted - statsBefore.workersStarted,
                paintsAtShown - paintsBefore);
    std::printf("row reached: %d of %d expected (%d presses sent, %d handled)\n", list->ItemIndex(),
                std::min(startRow + Presses, Photos - 1), Presses, pressesHandled);
    std::printf("last painted at %d x %d\n", shown.empty() ? 0 : shown.back().size.width(),
                shown.empty() ? 0 : shown.back().size.height());
    // For a profile of the same run (perf record -k CLOCK_MONOTONIC; perf
    // report --time from,to).
    if (qEnvironmentVariableIsSet("QUILLOM_HELDKEY_MARKS")) {
        const double base = double(clockStart.tv_sec) + clockStart.tv_nsec / 1e9;
        std::printf("monotonic: key down %.6f, key up %.6f, last picture %.6f\n",
                    base + downNs / 1e9, base + upNs / 1e9, base + lastNs / 1e9);
    }
    delete Form1;
    return 0;
}
