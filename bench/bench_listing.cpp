// Listing a directory of 100 000 entries, 50 000 of them matching the first
// filter, as the file list does it; beside `ls` of the same directory. Then the
// list following the file system: one file arriving in that directory, and a
// storm of 20 000 files arriving in a shown folder, measured by the longest gap
// of the event loop, beside the same loop and writer without the list.

#include "BenchUtil.h"
#include "FileSystem.h"
#include "TApplication.h"
#include "TFileListBox.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <thread>
#include <unistd.h>

namespace {
const char *const kMask = "*.jpg; *.bmp; *.gif; *.wmf; *.tiff; *.emf; *.pcx; *.png; *.tga; *.ico";

void makeFile(const QByteArray &path)
{
    ::close(::open(path.constData(), O_CREAT | O_WRONLY, 0644));
}

struct LoopFigures
{
    double longestGapMs = 0;
    double totalMs = 0;
};

// Runs the event loop with a 1 ms ticker until done() holds, recording the
// longest time between two ticks.
LoopFigures runLoop(const std::function<bool()> &done, int timeoutMs = 120000)
{
    LoopFigures figures;
    QElapsedTimer total;
    total.start();
    QEventLoop loop;
    LoopGapMeter gaps;
    gaps.onTick = [&] {
        if (done() || total.elapsed() > timeoutMs)
            loop.quit();
    };
    gaps.start();
    loop.exec();
    gaps.stopMs();
    figures.longestGapMs = gaps.longestMs();
    figures.totalMs = total.nsecsElapsed() / 1e6;
    return figures;
}

// 20 000 files arriving in an empty folder from another thread; the list (if
// any) shows the folder. Done once the writer is through and the list shows all.
LoopFigures storm(TFileListBox *list, int files)
{
    QTemporaryDir dir;
    const QByteArray d = QFile::encodeName(dir.path());
    if (list)
        list->SetDirectory(dir.path());
    std::atomic<bool> written{false};
    std::thread writer([&] {
        for (int i = 0; i < files; ++i)
            makeFile(d + "/storm_" + QByteArray::number(i) + ".jpg");
        written = true;
    });
    const LoopFigures figures =
        runLoop([&] { return written && (!list || list->Count() == files); });
    writer.join();
    if (list && list->Count() != files)
        std::fprintf(stderr, "storm: listed %d of %d files\n", list->Count(), files);
    if (list)
        list->SetDirectory(QStringLiteral("/"));
    return figures;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    TApplication app(argc, argv);
    app.Initialize();
    const int total = argc > 1 ? atoi(argv[1]) : 100000;
    const int runs = argc > 2 ? atoi(argv[2]) : 7;

    QTemporaryDir dir;
    const QByteArray d = QFile::encodeName(dir.path());
    const char *exts[] = {"jpg", "bmp", "gif", "wmf", "tiff", "emf", "pcx", "png", "tga", "ico"};
    for (int i = 0; i < total; ++i) {
        const QByteArray name =
            i % 2 == 0 ? QByteArray("photo_") + QByteArray::number(i) + '.' + exts[(i / 2) % 10]
                       : QByteArray("note_") + QByteArray::number(i) + ".txt";
        const int fd = ::open((d + '/' + name).constData(), O_CREAT | O_WRONLY, 0644);
        ::close(fd);
    }
    std::printf(
        "directory: %d entries, %d matching the first filter; locale %s\n", total, total / 2,
        qgetenv("LC_ALL").isEmpty() ? qgetenv("LANG").constData() : qgetenv("LC_ALL").constData());

    TFileListBox list;
    list.Loaded();
    list.SetMask(QString::fromLatin1(kMask));
    std::vector<double> ours, ls;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        list.SetDirectory(dir.path());
        ours.push_back(t.nsecsElapsed() / 1e6);
        if (list.Count() != total / 2) {
            std::fprintf(stderr, "listed %d entries, expected %d\n", list.Count(), total / 2);
            return 1;
        }
        list.SetDirectory(QStringLiteral("/"));

        QProcess p;
        p.setStandardOutputFile(QProcess::nullDevice());
        t.start();
        p.start(QStringLiteral("ls"), {dir.path()});
        p.waitForFinished(-1);
        ls.push_back(t.nsecsElapsed() / 1e6);
    }
    const double a = median(ours), b = median(ls);
    std::printf("file list: %.1f ms (median of %d)\n", a, runs);
    std::printf("ls:        %.1f ms (median of %d)\n", b, runs);
    std::printf("ratio:     %.2f (goal: at most 2)\n", a / b);

    // One file arriving in the big folder while it is shown: re-listed off the
    // GUI thread, so the loop only pays for putting the new list up.
    list.SetDirectory(dir.path());
    list.setCurrentIndex(list.model()->index(list.Count() / 2, 0));
    std::vector<double> latency, gap;
    for (int r = 0; r < runs; ++r) {
        const int before = list.Count();
        makeFile(d + "/arrived_" + QByteArray::number(r) + ".png");
        const LoopFigures f = runLoop([&] { return list.Count() == before + 1; });
        latency.push_back(f.totalMs);
        gap.push_back(f.longestGapMs);
    }
    std::printf("one file arriving in it: shown after %.1f ms, longest event-loop gap %.1f ms "
                "(medians of %d; the listing above: %.1f ms)\n",
                median(latency), median(gap), runs, a);

    const int files = argc > 3 ? atoi(argv[3]) : 20000;
    const LoopFigures withList = storm(&list, files);
    const LoopFigures without = storm(nullptr, files);
    std::printf("%d files arriving in the shown folder: longest event-loop gap %.1f ms, all "
                "listed after %.0f ms\n",
                files, withList.longestGapMs, withList.totalMs);
    std::printf("the same writer, no list:              longest event-loop gap %.1f ms, written "
                "after %.0f ms\n",
                without.longestGapMs, without.totalMs);
    return 0;
}
