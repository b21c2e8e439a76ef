// The longest stall of the event loop around the first web page, as a clock
// ticking every few milliseconds sees it: the first page straight away, and
// after the browser area was told pages may come (measured then too), beside
// the same loop showing a picture and no page. Each sample is a fresh process.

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

// Prints "<stall while preparing> <stall around the first page> <ms to its title>".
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
    std::printf("%lld %lld %lld\n", qlonglong(prepared), qlonglong(clock.stopMs()),
                qlonglong(toTitle));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 2 && QByteArray(argv[1]) == "--child")
        return child(argc, argv, QString::fromLatin1(argv[2]));
    QCoreApplication app(argc, argv);
    const int runs = 3;
    std::printf("%-10s %22s %22s %18s\n", "mode", "prepare stall ms", "first page stall ms",
                "to title ms");
    for (const char *mode : {"baseline", "cold", "prepared"}) {
        std::vector<qint64> prepare, stall, title;
        for (int i = 0; i < runs; ++i) {
            QProcess process;
            process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process.start(QCoreApplication::applicationFilePath(),
                          {QStringLiteral("--child"), QString::fromLatin1(mode)});
            process.waitForFinished(120000);
            const QList<QByteArray> figures = process.readAllStandardOutput().trimmed().split(' ');
            if (figures.size() != 3)
                continue;
            prepare.push_back(figures[0].toLongLong());
            stall.push_back(figures[1].toLongLong());
            title.push_back(figures[2].toLongLong());
        }
        std::printf("%-10s %22lld %22lld %18lld\n", mode, qlonglong(median(prepare)),
                    qlonglong(median(stall)), qlonglong(median(title)));
    }
    return 0;
}
