// The main window beside a disk that stopped answering: the event loop's
// longest gap, and the longest time between two turns of the status line's
// clock, while a folder, a drive's root, a neighbour of the shown picture and
// a chosen picture each hang; beside the same on a healthy folder, same run.
// Goal: gaps of at most 100 ms, and the clock never skips a second.
//
//     bench_stall [seconds each, 3]

#include "BenchGui.h"
#include "BenchUtil.h"
#include "FileSystem.h"
#include "PathText.h"
#include "StallingFs.h"
#include "TApplication.h"
#include "Unit1.h"

#include <QEventLoop>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <sys/stat.h>

namespace {
struct Figures
{
    double longestGapMs = 0;
    double longestClockMs = 0; // between two turns of the status line's clock
};

// Does what the user does, then keeps the loop turning for a while.
Figures measure(const std::function<void()> &action, int ms)
{
    LoopGapMeter gaps;
    static QElapsedTimer sinceClock; // the turn before this measurement counts
    qint64 longestClock = 0;
    const auto clock = QObject::connect(Form1->Timer1, &QTimer::timeout, [&] {
        if (sinceClock.isValid())
            longestClock = std::max(longestClock, sinceClock.elapsed());
        sinceClock.start();
    });
    gaps.start();
    action();
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    Figures f;
    f.longestGapMs = gaps.stopMs();
    f.longestClockMs = double(std::max(longestClock, sinceClock.elapsed()));
    QObject::disconnect(clock);
    return f;
}

void print(const char *what, const Figures &f)
{
    std::printf("%-44s longest event-loop gap %7.1f ms, clock turns at most %6.0f ms apart\n", what,
                f.longestGapMs, f.longestClockMs);
    std::fflush(stdout);
}

void choose(TFileListBox *files, const QString &name)
{
    for (int i = 0; i < files->Count(); ++i)
        if (files->Item(i) == name)
            files->setCurrentIndex(files->model()->index(i, 0));
}
} // namespace

int main(int argc, char *argv[])
{
    useOffscreenWithoutDisplay();
    TApplication app(argc, argv);
    app.Initialize();
    app.OnException = [](const QString &message) {
        std::fprintf(stderr, "report: %s\n", qPrintable(message));
    };
    const int ms = (argc > 1 ? atoi(argv[1]) : 3) * 1000;
    if (const QString why = StallingFs::Unavailable(); !why.isEmpty()) {
        std::printf("skipped: %s\n", qPrintable(why));
        return 0;
    }
    // Calls hang for longer than each measurement lasts.
    StallingFs fs(3 * ms);
    QTemporaryDir home;
    const QByteArray homePath = QFile::encodeName(home.path());
    for (const char *dir : {"/healthy", "/slow", "/pictures"})
        ::mkdir((fs.Backing() + dir).constData(), 0755);
    for (const char *name :
         {"/healthy/a.jpg", "/slow/b.jpg", "/pictures/1.jpg", "/pictures/2.jpg", "/pictures/3.jpg"})
        writePhoto(QFile::decodeName(fs.Backing() + name), 1600, 1200);
    ::mkdir((homePath + "/pics").constData(), 0755);
    writePhoto(QFile::decodeName(homePath + "/pics/cat.jpg"), 1600, 1200);
    if (!fs.Mount()) {
        std::printf("skipped: the file system could not be mounted\n");
        return 0;
    }
    // The drive's root sits in a folder that another disk is mounted on later.
    StallingFs dying(3 * ms);
    const QByteArray mounts = homePath + "/mounts";
    {
        QFile table(QFile::decodeName(mounts));
        table.open(QIODevice::WriteOnly);
        table.write("/dev/sdz9 " + dying.Root() + " ext4 rw 0 0\n");
    }
    qputenv("HOME", homePath);
    Drives::SetMountTable(mounts);
    Drives::SetTable({});

    Form1 = new TForm1;
    Form1->resize(1280, 800);
    Form1->show();
    TDirectoryListBox *dirs = Form1->DirectoryListBox1;
    TFileListBox *files = Form1->FileListBox1;
    std::printf("each for %d ms; a hanging call gives up after %d ms\n", ms, 3 * ms);

    print("healthy folder entered, picture chosen:",
          measure(
              [&] {
                  Dispatch([&] { dirs->SetDirectory(PathFromBytes(fs.Root() + "/healthy")); });
                  choose(files, "a.jpg");
              },
              ms));
    fs.Stall("/slow");
    print(
        "folder that hangs entered:",
        measure([&] { Dispatch([&] { dirs->SetDirectory(PathFromBytes(fs.Root() + "/slow")); }); },
                ms));
    print("... and left for a healthy one:",
          measure(
              [&] {
                  Dispatch([&] { dirs->SetDirectory(PathFromBytes(homePath + "/pics")); });
                  choose(files, "cat.jpg");
              },
              ms));
    dying.Stall("/");
    print("disk whose root hangs mounted:", measure([&] { dying.Mount(); }, ms));
    dying.ReleaseAll();

    // The picture side: a neighbour that hangs, then a chosen picture that does.
    Dispatch([&] { dirs->SetDirectory(PathFromBytes(fs.Root() + "/pictures")); });
    fs.Stall("/pictures/2.jpg");
    print("picture whose neighbour hangs chosen:", measure([&] { choose(files, "1.jpg"); }, ms));
    fs.Stall("/pictures/3.jpg");
    print("picture that hangs chosen:", measure([&] { choose(files, "3.jpg"); }, ms));
    fs.ReleaseAll();
    delete Form1;
    return 0;
}
