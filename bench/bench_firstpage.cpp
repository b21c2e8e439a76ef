// The longest stall of the event loop around the first web page, as a clock
// ticking every few milliseconds sees it: the first page straight away, and
// after the browser area was told pages may come (measured then too), beside
// the same loop showing a picture and no page; and whether the window's native
// surface was made anew for the page (the window goes black meanwhile), with
// pages composed as shipped and with GL. Offscreen and on an Xvfb of its own;
// each sample is a fresh process.

#include "BenchUtil.h"
#include "TApplication.h"
#include "TWebBrowser.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Prints "<stall while preparing> <stall around the first page> <ms to its
// title> <1 if the window's surface was made anew, else 0>".
int child(int argc, char *argv[], const QString &mode)
{
    TApplication app(argc, argv);
    app.Initialize();
    QTemporaryDir dir;
    const QString page = dir.filePath(QStringLiteral("page.html"));
    QFile file(page);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write("<!DOCTYPE html><title>page</title><p>Текст</p>");
    file.close();

    TWebBrowser browser;
    browser.resize(800, 600);
    browser.show();
    spin(500);
    const WId surface = browser.winId();
    LoopGapMeter clock(5);

    qint64 prepared = 0;
    if (mode == QLatin1String("prepared")) {
        clock.start();
        browser.PrepareForPages();
        spin(4000);
        prepared = qint64(clock.stopMs());
    }

    clock.start();
    QElapsedTimer shown;
    shown.start();
    if (mode == QLatin1String("baseline")) {
        QSignalSpy picture(&browser, &TWebBrowser::PictureShown);
        browser.Navigate(QStringLiteral(QUILLOM_TEST_DATA "/pictures/png_rgb.png"));
        picture.wait(5000);
    } else {
        browser.Navigate(page);
        while (!(browser.PageWidget() &&
                 browser.PageWidget()->property("title").toString() == QLatin1String("page")) &&
               shown.elapsed() < 30000)
            spin(5);
    }
    const qint64 toTitle = shown.elapsed();
    spin(500);
    const qint64 stall = qint64(clock.stopMs());
    std::printf("%lld %lld %lld %d\n", qlonglong(prepared), qlonglong(stall), qlonglong(toTitle),
                browser.winId() != surface ? 1 : 0);
    return 0;
}

void compare(const QString &platform, QProcessEnvironment env, bool withGl)
{
    const int runs = 3;
    env.remove(QStringLiteral("QT_QUICK_BACKEND"));
    std::printf("%s, median of %d fresh processes:\n", qPrintable(platform), runs);
    std::printf("  %-14s %18s %21s %13s %16s\n", "mode", "prepare stall ms", "first page stall ms",
                "to title ms", "surface rebuilt");
    QList<std::pair<QString, QString>> modes{
        {"baseline", "baseline"}, {"cold", "cold"}, {"prepared", "prepared"}};
    if (withGl)
        modes.append({QStringLiteral("prepared, GL"), QStringLiteral("prepared")});
    for (const auto &[name, mode] : modes) {
        QProcessEnvironment childEnv = env;
        if (name.endsWith(QLatin1String("GL")))
            childEnv.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("rhi"));
        std::vector<qint64> prepare, stall, title;
        int rebuilt = 0;
        for (int i = 0; i < runs; ++i) {
            QProcess process;
            process.setProcessEnvironment(childEnv);
            process.setStandardErrorFile(QProcess::nullDevice()); // the engine's own chatter
            process.start(QCoreApplication::applicationFilePath(),
                          {QStringLiteral("--child"), mode});
            process.waitForFinished(120000);
            const QList<QByteArray> figures = process.readAllStandardOutput().trimmed().split(' ');
            if (figures.size() != 4)
                continue;
            prepare.push_back(figures[0].toLongLong());
            stall.push_back(figures[1].toLongLong());
            title.push_back(figures[2].toLongLong());
            rebuilt += figures[3].toInt();
        }
        std::printf("  %-14s %18lld %21lld %13lld %11d of %d\n", qPrintable(name),
                    qlonglong(median(prepare)), qlonglong(median(stall)), qlonglong(median(title)),
                    rebuilt, int(title.size()));
    }
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 2 && QByteArray(argv[1]) == "--child")
        return child(argc, argv, QString::fromLatin1(argv[2]));
    QCoreApplication app(argc, argv);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    compare(QStringLiteral("offscreen"), env, false);
    const OwnXvfb xvfb;
    if (xvfb.display().isEmpty()) {
        std::printf("xcb: skipped, Xvfb did not start\n");
        return 0;
    }
    compare(QStringLiteral("xcb on Xvfb"), xvfb.environment(env), true);
    return 0;
}
