// Memory after walking a folder of 24-megapixel photos in the main window, and
// after a minute at rest: PSS of the viewer and its decoding processes, with
// the time of a step back to the previous photo. Beside the floor, a bare Qt
// program holding one of the photos scaled to the same area
// (bench_memory_bare), and, when given, the same walk by another build of
// this benchmark (--before PROGRAM, e.g. built from an older commit).
//
//   bench_memory [--before PROGRAM] [--rest SECONDS]
// The walk itself runs in a child: bench_memory --walk FOLDER REST.

#include "BenchGui.h"
#include "BenchMainWindow.h"
#include "PathText.h"
#include "ProcessMemory.h"
#include "TApplication.h"
#include "TPictureView.h"
#include "Unit1.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QKeyEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// Two roles share one program. The outer run fills a temporary folder with photos, measures the
// floor program, then starts the walk as a child process, once for this build and once more for
// the build given as a second program. The child drives the real main window with key presses,
// samples memory and step times, and prints them as one line of name=value words. The outer run
// reads that line back by name, so the names printed in the walk must match those looked up for
// the table.
constexpr int Photos = 30;
const QSize PhotoSize(6000, 4000);
const QSize Area(1920, 1080);

// PSS in KiB of a process; 0 when gone.
qint64 pssKiB(qint64 pid)
{
    // Clamped so that a negative reading cannot be subtracted from the family's sum.
    return qMax<qint64>(rollupKiB("Pss:", pid), 0);
}

// This process and its children (the decoding processes), in MB; workers
// gets theirs.
double familyPssMB(double *workers = nullptr)
{
    qint64 total = pssKiB(::getpid());
    qint64 children = 0;
    // Linux lists children per thread that started them, so each thread's file is read. The "."
    // and ".." entries lead to no such file and are skipped when opening fails. Only direct
    // children are counted.
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs)) {
        QFile file(QStringLiteral("/proc/self/task/%1/children").arg(task));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // The list ends in a space, so the split leaves an empty piece; it converts to 0 and is
        // dropped.
        for (const QByteArray &pid : file.readAll().split(' '))
            if (pid.trimmed().toLongLong() > 0)
                children += pssKiB(pid.trimmed().toLongLong());
    }
    if (workers)
        *workers = children / 1024.0;
    return (total + children) / 1024.0;
}

int walk(int argc, char *argv[])
{
    const QString folder = QString::fromLocal8Bit(argv[2]);
    const int restSeconds = QByteArray(argv[3]).toInt();
    useOffscreenWithoutDisplay();
    TApplication app(argc, argv);
    app.Initialize();
    const QByteArray home = QFile::encodeName(folder);
    ShowMainWindow(home, Area);
    TFileListBox *list = Form1->FileListBox1;
    TWebBrowser *browser = Form1->WebBrowser1;
    TPictureView *view = browser->PictureView();
    if (!waitFor([&] { return list->Count() == Photos; }, 20000)) {
        std::fprintf(stderr, "%d files listed in %s\n", list->Count(),
                     qPrintable(list->Directory()));
        return 2;
    }
    // The row whose photo was painted last, -1 before the first. Checking the full size keeps a
    // picture of other dimensions from counting as a finished step.
    int painted = -1;
    QObject::connect(view, &TPictureView::painted, [&] {
        if (view->fullSize() == PhotoSize)
            painted = list->ItemIndex();
    });
    // Milliseconds from the key press to the paint of the expected row. The row must differ from
    // the one painted last, or the wait ends at once. If the photo never appears, the result is
    // simply the 20 s limit.
    auto step = [&](int key, int expected) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QElapsedTimer timer;
        timer.start();
        QCoreApplication::sendEvent(view, &press);
        QCoreApplication::sendEvent(view, &release);
        waitFor([&] { return painted == expected; }, 20000);
        return timer.nsecsElapsed() / 1e6;
    };
    list->setCurrentIndex(list->model()->index(0, 0));
    waitFor([&] { return painted == 0; }, 20000);
    // A user looking at each photo for half a second.
    for (int i = 1; i < Photos; ++i) {
        // A condition that never holds turns the wait into a plain pause.
        waitFor([] { return false; }, 500);
        step(Qt::Key_Down, i);
    }
    waitFor([] { return false; }, 2000);
    double workers = 0, workersAtRest = 0;
    const double walked = familyPssMB(&workers);
    const double cached = browser->Cache().cost() / 1048576.0;
    // The walk ends on row 29, so one step up expects row 28, and the step after the rest expects
    // row 27. Memory is sampled before each step, so that the step's own decoding is not in the
    // figure.
    const double back = step(Qt::Key_Up, Photos - 2);
    waitFor([] { return false; }, restSeconds * 1000);
    const double rested = familyPssMB(&workersAtRest);
    const double cachedAtRest = browser->Cache().cost() / 1048576.0;
    const double backAtRest = step(Qt::Key_Up, Photos - 3);
    std::printf("walked=%.1f rested=%.1f back=%.1f backAtRest=%.1f workers=%.1f "
                "workersAtRest=%.1f cached=%.1f cachedAtRest=%.1f\n",
                walked, rested, back, backAtRest, workers, workersAtRest, cached, cachedAtRest);
    // The window has to go while the application object still exists.
    delete Form1;
    return 0;
}

struct Figures
{
    // An absent name reads as 0, so a default-made set can be passed to the table without checks.
    QHash<QByteArray, double> values;
    bool ok = false;
    double operator[](const char *name) const { return values.value(name); }
};

Figures run(const QString &program, const QStringList &arguments, const QString &folder)
{
    QProcess child;
    // The pane opens where the program is started.
    child.setWorkingDirectory(folder);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, arguments);
    Figures figures;
    // No time limit, since the rest alone may outlast the default of 30 s. False here means that
    // the program did not start, and the figures stay not ok.
    if (!child.waitForFinished(-1))
        return figures;
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        std::fprintf(stderr, "%s ended with %d\n", qPrintable(program), child.exitCode());
    // "walked=131.5" is stored as 131.5 under "walked". Empty output yields no such name, so the
    // check below leaves ok false.
    for (const QByteArray &word : child.readAllStandardOutput().trimmed().split(' ')) {
        const qsizetype equals = word.indexOf('=');
        figures.values.insert(word.left(equals), word.mid(equals + 1).toDouble());
    }
    figures.ok = figures["walked"] > 0;
    return figures;
}

} // namespace

int main(int argc, char *argv[])
{
    // Decided before any application object is made: the walk creates its own, and a process may
    // hold only one.
    if (argc >= 4 && QByteArray(argv[1]) == "--walk")
        return walk(argc, argv);
    QCoreApplication app(argc, argv);
    QString before;
    int rest = 60;
    const QStringList args = app.arguments();
    // Stops one short of the end, so an option without a value is ignored.
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == u"--before")
            before = args[i + 1];
        else if (args[i] == u"--rest")
            rest = args[i + 1].toInt();
    }
    QTemporaryDir dir;
    const QString folder = QDir(dir.path()).canonicalPath();
    // Three photos written, the rest copies: each its own file to the viewer.
    for (int i = 0; i < Photos; ++i) {
        // Zero-padded to two digits, so that name order is also number order.
        const QString path = folder + QStringLiteral("/photo%1.jpg").arg(i, 2, 10, QChar(u'0'));
        // The first three passes write the sources that later ones copy: photo04 comes from
        // photo01, as 4 % 3 is 1.
        if (i < 3)
            writePhoto(path, PhotoSize.width(), PhotoSize.height(), 100 + i);
        else
            QFile::copy(folder + QStringLiteral("/photo%1.jpg").arg(i % 3, 2, 10, QChar(u'0')),
                        path);
    }
    std::printf("%d photos, %d x %d JPEG; browser area %d x %d; %d s at rest\n", Photos,
                PhotoSize.width(), PhotoSize.height(), Area.width(), Area.height(), rest);

    const QString here = QCoreApplication::applicationDirPath();
    QProcess floor;
    floor.start(here + QStringLiteral("/bench_memory_bare"),
                {folder + QStringLiteral("/photo00.jpg"), QString::number(Area.width()),
                 QString::number(Area.height())});
    floor.waitForFinished(-1);
    const double floorMB = floor.readAllStandardOutput().trimmed().toDouble();

    const QStringList walkArgs{QStringLiteral("--walk"), folder, QString::number(rest)};
    const Figures after = run(QCoreApplication::applicationFilePath(), walkArgs, folder);
    // Run after the first walk has ended, on the same photos and with the same rest, so the two do
    // not compete for memory or processor.
    const Figures old = before.isEmpty() ? Figures() : run(before, walkArgs, folder);

    std::printf("PSS, viewer and its decoding processes (MB):\n");
    std::printf("                       %10s %10s   goal\n", "this",
                before.isEmpty() ? "" : "before");
    // Without figures from the other build its column is left blank at the same width, which keeps
    // the goals aligned.
    auto row = [&](const char *name, double mine, double theirs, const char *goal) {
        if (old.ok)
            std::printf("  %-20s %10.1f %10.1f   %s\n", name, mine, theirs, goal);
        else
            std::printf("  %-20s %10.1f %10s   %s\n", name, mine, "", goal);
    };
    row("after the walk", after["walked"], old["walked"], "<= 140");
    row("  of it the workers", after["workers"], old["workers"], "");
    row("  the cache's pixels", after["cached"], old["cached"], "");
    row("after a rest", after["rested"], old["rested"], "<= 80");
    row("  of it the workers", after["workersAtRest"], old["workersAtRest"], "");
    row("  the cache's pixels", after["cachedAtRest"], old["cachedAtRest"], "");
    std::printf("  %-20s %10.1f   (a bare Qt window holding one photo scaled to the area)\n",
                "floor", floorMB);
    std::printf("step back to the previous photo (ms):\n");
    row("after the walk", after["back"], old["back"], "instant");
    row("after a rest", after["backAtRest"], old["backAtRest"], "instant");
    if (after.ok)
        std::printf("walked / floor: %.2f   rested / floor: %.2f\n", after["walked"] / floorMB,
                    after["rested"] / floorMB);
    // Only this build's walk decides the exit code; a missed goal or a failed earlier build does
    // not change it.
    return after.ok ? 0 : 1;
}
