// Start-up of the viewer beside the smallest comparable Qt program, each its
// own executable: time from launch to the main window painted, and resident
// memory then; under xcb (on an Xvfb of its own) and offscreen. Then the first
// web page: its time from Navigate to its title, and memory after it. Last,
// from outside: launch to the first pixel of the browser area painted, as a
// separate X client polling the screen sees it, under a window manager.

#include "BenchUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <ctime>
#include <map>
// After Qt's headers: Xlib's macros would spoil them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// The stages a child notes on its way to the first paint (StartupProbe.h), in
// the order they come.
const char *const kStages[] = {"main",  "application", "initialized", "window",
                               "shown", "paint",       "flushed"};

// stage: ms since launch; stage + "@cpu": the main thread's processor time then
using Stages = std::map<QByteArray, double>;

struct Sample
{
    double ms = 0; // launch to painted
    long kib = 0;  // resident after painting
    double pageMs = 0;
    long pageKib = 0;
    double cpuMs = 0; // processor time, all threads, until painted
    Stages stages;
};

// Tells the child the launch time on the monotonic clock, just before it starts.
void stampLaunch(QProcess &p, QProcessEnvironment env)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    env.insert(QStringLiteral("STARTUP_LAUNCH_NS"),
               QString::number(now.tv_sec * 1000000000LL + now.tv_nsec));
    p.setProcessEnvironment(env);
}

void readStages(const QByteArray &out, Stages &stages)
{
    for (const QByteArray &line : out.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.value(0) != "stage")
            continue;
        stages[f.value(1)] = f.value(2).toDouble();
        if (f.size() > 3)
            stages[f.value(1) + "@cpu"] = f.value(3).toDouble();
    }
}

// Median of each stage over the runs, viewer beside bare; a stage only one
// side notes is left blank on the other.
void printStages(const std::vector<Stages> &viewer, const std::vector<Stages> &bare,
                 const char *last, double viewerLast, double bareLast)
{
    auto at = [](const std::vector<Stages> &runs, const QByteArray &stage) {
        std::vector<double> values;
        for (const Stages &s : runs)
            if (auto it = s.find(stage); it != s.end())
                values.push_back(it->second);
        return values.empty() ? -1.0 : median(values);
    };
    // Beside the time, the main thread's processor time: what the stage itself
    // costs, apart from waits and from the other threads and processes.
    std::printf("  stages, ms since launch (median):      viewer    bare    difference"
                "   main thread's processor time: viewer    bare    difference\n");
    auto columns = [](double v, double b) {
        v >= 0 ? std::printf(" %7.1f", v) : std::printf("        ");
        b >= 0 ? std::printf(" %7.1f", b) : std::printf("        ");
        v >= 0 && b >= 0 ? std::printf("  %+7.1f", v - b) : std::printf("         ");
    };
    auto row = [&](const char *stage, double v, double b, double vCpu, double bCpu) {
        std::printf("    %-34s", stage);
        columns(v, b);
        if (vCpu >= 0 || bCpu >= 0) {
            std::printf("%37s", "");
            columns(vCpu, bCpu);
        }
        std::printf("\n");
    };
    for (const char *stage : kStages) {
        const QByteArray cpu = QByteArray(stage) + "@cpu";
        row(stage, at(viewer, stage), at(bare, stage), at(viewer, cpu), at(bare, cpu));
    }
    if (last)
        row(last, viewerLast, bareLast, -1, -1);
}

Sample run(const QString &program, const QStringList &args, const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    Sample s;
    QElapsedTimer t;
    stampLaunch(p, env);
    t.start();
    p.start(program, args);
    QByteArray out;
    while (!out.contains("painted") || (!args.isEmpty() && !out.contains("page "))) {
        if (!p.waitForReadyRead(60000))
            break;
        out += p.readAllStandardOutput();
        if (out.contains("painted") && s.ms == 0)
            s.ms = t.nsecsElapsed() / 1e6;
    }
    for (const QByteArray &line : out.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.value(0) == "painted")
            s.kib = f.value(1).toLong();
        else if (f.value(0) == "page")
            s.pageMs = f.value(1).toDouble(), s.pageKib = f.value(2).toLong();
        else if (f.value(0) == "cpu")
            s.cpuMs = f.value(1).toDouble();
    }
    readStages(out, s.stages);
    p.waitForFinished(30000);
    return s;
}

void compare(const QString &dir, const QProcessEnvironment &env, const QString &platform,
             const QString &page, int runs)
{
    const QString viewer = dir + QStringLiteral("/bench_startup_viewer");
    const QString bare = dir + QStringLiteral("/bench_startup_bare");
    run(viewer, {}, env); // warm the page cache for both
    run(bare, {}, env);
    std::vector<double> vMs, bMs, pMs, vCpu, bCpu;
    std::vector<long> vKib, bKib, pKib;
    std::vector<Stages> vStages, bStages;
    for (int i = 0; i < runs; ++i) {
        const Sample v = run(viewer, {}, env), b = run(bare, {}, env);
        vMs.push_back(v.ms), vKib.push_back(v.kib), vStages.push_back(v.stages);
        bMs.push_back(b.ms), bKib.push_back(b.kib), bStages.push_back(b.stages);
        vCpu.push_back(v.cpuMs), bCpu.push_back(b.cpuMs);
    }
    for (int i = 0; i < std::max(3, runs / 2); ++i) {
        const Sample p = run(viewer, {page}, env);
        pMs.push_back(p.pageMs), pKib.push_back(p.pageKib);
    }
    const double vm = median(vMs), bm = median(bMs);
    const long vk = median(vKib), bk = median(bKib);
    std::printf("%s, median of %d runs:\n", qPrintable(platform), runs);
    std::printf("  launch to window painted: viewer %6.1f ms, bare Qt %6.1f ms, ratio %.2f "
                "(goal: at most 1.5)\n",
                vm, bm, vm / bm);
    printStages(vStages, bStages, nullptr, 0, 0);
    std::printf("  processor time until painted, all threads: viewer %6.1f ms, bare Qt %6.1f ms, "
                "ratio %.2f\n",
                median(vCpu), median(bCpu), median(vCpu) / median(bCpu));
    std::printf("  resident after start-up:  viewer %6.1f MiB, bare Qt %6.1f MiB, ratio %.2f "
                "(goal: at most 1.5)\n",
                vk / 1024.0, bk / 1024.0, double(vk) / double(bk));
    std::printf("  first page (engine loaded on it): %.1f ms from Navigate to its title, "
                "resident then %.1f MiB\n",
                median(pMs), median(pKib) / 1024.0);
    std::fflush(stdout);
}

// Launch to the first change of one screen pixel, in ms; -1 when none came.
// The stages the child noted on the way go to stages.
double watchPixel(Display *display, int x, int y, const QString &program,
                  const QProcessEnvironment &env, Stages *stages = nullptr)
{
    const Window root = DefaultRootWindow(display);
    auto pixel = [&] {
        XImage *image = XGetImage(display, root, x, y, 1, 1, AllPlanes, ZPixmap);
        const unsigned long value = image ? XGetPixel(image, 0, 0) : 0;
        if (image)
            XDestroyImage(image);
        return value;
    };
    const unsigned long before = pixel();
    const bool trace = qEnvironmentVariableIsSet("BENCH_TRACE");
    QProcess p;
    p.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer t;
    stampLaunch(p, env);
    t.start();
    p.start(program, {});
    double ms = -1;
    unsigned long last = before;
    while (t.elapsed() < (trace ? 3000 : 30000)) {
        const unsigned long now = pixel();
        if (now != last && trace)
            std::printf("    %s %.1f ms: %06lx\n", qPrintable(QFileInfo(program).fileName()),
                        t.nsecsElapsed() / 1e6, now);
        last = now;
        if (now != before && ms < 0) {
            ms = t.nsecsElapsed() / 1e6;
            if (!trace)
                break;
        }
    }
    p.kill();
    p.waitForFinished(5000);
    if (stages)
        readStages(p.readAllStandardOutput(), *stages);
    // Until the window has gone from the screen.
    for (int i = 0; i < 1000 && pixel() != before; ++i)
        QThread::msleep(2);
    return ms;
}

// others: more viewers to watch in the same turns (another build's, to compare).
void outside(const QString &dir, const QString &displayName, QProcessEnvironment env, int runs,
             const QStringList &others)
{
    QProcess wm;
    wm.setProcessEnvironment(env);
    wm.setStandardOutputFile(QProcess::nullDevice());
    wm.setStandardErrorFile(QProcess::nullDevice());
    wm.start(QStringLiteral("openbox"), {});
    if (!wm.waitForStarted(5000)) {
        std::printf("outside: skipped, openbox did not start\n");
        return;
    }
    QThread::msleep(1500); // the window manager takes the screen
    Display *display = XOpenDisplay(displayName.toLocal8Bit().constData());
    if (!display) {
        std::printf("outside: skipped, no connection to %s\n", qPrintable(displayName));
        return;
    }
    // Both windows are maximized; this point is in the viewer's browser area
    // (right of its 233-pixel pane) and in the bare window's central widget.
    const int x = DisplayWidth(display, DefaultScreen(display)) * 2 / 3;
    const int y = DisplayHeight(display, DefaultScreen(display)) / 2;
    env.insert(QStringLiteral("STARTUP_PROBE_STAY"), QStringLiteral("1"));
    const QString viewer = dir + QStringLiteral("/bench_startup_viewer");
    const QString bare = dir + QStringLiteral("/bench_startup_bare");
    watchPixel(display, x, y, viewer, env); // warm the page cache for both
    watchPixel(display, x, y, bare, env);
    for (const QString &other : others)
        watchPixel(display, x, y, other, env);
    std::vector<double> vMs, bMs;
    std::vector<std::vector<double>> oMs(others.size());
    std::vector<Stages> vStages(runs), bStages(runs);
    for (int i = 0; i < runs; ++i) {
        vMs.push_back(watchPixel(display, x, y, viewer, env, &vStages[i]));
        bMs.push_back(watchPixel(display, x, y, bare, env, &bStages[i]));
        for (qsizetype o = 0; o < others.size(); ++o)
            oMs[o].push_back(watchPixel(display, x, y, others[o], env));
    }
    XCloseDisplay(display);
    wm.terminate();
    wm.waitForFinished(5000);
    const double vm = median(vMs), bm = median(bMs);
    std::printf("xcb on Xvfb with openbox, seen from another X client, median of %d runs:\n", runs);
    std::printf("  launch to a pixel of the browser area painted: viewer %6.1f ms, bare Qt "
                "%6.1f ms, ratio %.2f (goal: at most 1.2)\n",
                vm, bm, vm / bm);
    // The fastest run of each: what the machine gives when nothing else runs on it.
    auto fastest = [](const std::vector<double> &ms) {
        return *std::min_element(ms.begin(), ms.end());
    };
    std::printf("  fastest run: viewer %6.1f ms, bare Qt %6.1f ms, ratio %.2f\n", fastest(vMs),
                fastest(bMs), fastest(vMs) / fastest(bMs));
    for (qsizetype o = 0; o < others.size(); ++o)
        std::printf(
            "  the same for %s: median %6.1f ms, ratio %.2f; fastest %6.1f ms, ratio %.2f\n",
            qPrintable(others[o]), median(oMs[o]), median(oMs[o]) / bm, fastest(oMs[o]),
            fastest(oMs[o]) / fastest(bMs));
    printStages(vStages, bStages, "pixel seen by the watcher", vm, bm);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // bench_startup [runs] [another bench_startup_viewer...]
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    const QString dir = QCoreApplication::applicationDirPath();
    QTemporaryDir tmp;
    const QString page = tmp.filePath(QStringLiteral("first.html"));
    QFile file(page);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write("<!DOCTYPE html><html><head><title>first</title></head><body>Текст</body></html>");
    file.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    compare(dir, env, QStringLiteral("offscreen"), page, runs);

    const OwnXvfb xvfb;
    if (xvfb.display().isEmpty()) {
        std::printf("xcb: skipped, Xvfb did not start\n");
        return 0;
    }
    compare(dir, xvfb.environment(env), QStringLiteral("xcb on Xvfb"), page, runs);
    // Further arguments: other viewers' start-up children to watch beside these.
    const QStringList others = QCoreApplication::arguments().mid(2);
    outside(dir, xvfb.display(), xvfb.environment(env), std::max(runs, 11), others);
    return 0;
}
