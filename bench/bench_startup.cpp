// Start-up to the main window shown, and resident memory after start-up, of
// the viewer's forms beside a bare Qt main window built the same way. Each
// sample is a fresh process of this program.

#include "BenchUtil.h"
#include "TApplication.h"
#include "Unit1.h"
#include "Unit2.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QMenuBar>
#include <QProcess>
#include <QStatusBar>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {
// Reports once the window has been painted.
class PaintWatch : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_done) {
            m_done = true;
            QTimer::singleShot(0, [] {
                std::printf("%ld\n", residentKiB());
                std::fflush(stdout);
                QCoreApplication::quit();
            });
        }
        return false;
    }

private:
    bool m_done = false;
};

int child(int argc, char *argv[], bool viewer)
{
    TApplication app(argc, argv);
    app.Initialize();
    PaintWatch watch;
    if (viewer) {
        Application->CreateForm(Form1);
        Application->CreateForm(Form2);
        Form1->installEventFilter(&watch);
        return Application->Run();
    }
    QMainWindow *window = nullptr;
    Application->CreateForm(window);
    window->setWindowTitle(QStringLiteral("bare"));
    window->menuBar()->addAction(QStringLiteral("О..."));
    window->setCentralWidget(new QWidget);
    window->statusBar()->showMessage(QStringLiteral("bare"));
    window->installEventFilter(&watch);
    window->showMaximized();
    return app.exec();
}

struct Sample
{
    double ms;
    long kib;
};

Sample run(const QString &self, const QString &mode)
{
    QProcess p;
    QElapsedTimer t;
    t.start();
    p.start(self, {QStringLiteral("--child"), mode});
    p.waitForReadyRead(30000);
    const double ms = t.nsecsElapsed() / 1e6;
    const long kib = p.readAllStandardOutput().trimmed().toLong();
    p.waitForFinished(30000);
    return {ms, kib};
}

} // namespace

int main(int argc, char *argv[])
{
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc >= 3 && qstrcmp(argv[1], "--child") == 0)
        return child(argc, argv, qstrcmp(argv[2], "viewer") == 0);

    QCoreApplication app(argc, argv);
    const QString self = QCoreApplication::applicationFilePath();
    const int runs = argc > 1 ? atoi(argv[1]) : 7;
    std::vector<double> viewerMs, bareMs;
    std::vector<long> viewerKib, bareKib;
    run(self, QStringLiteral("viewer")); // warm the page cache for both
    run(self, QStringLiteral("bare"));
    for (int i = 0; i < runs; ++i) {
        const Sample v = run(self, QStringLiteral("viewer"));
        const Sample b = run(self, QStringLiteral("bare"));
        viewerMs.push_back(v.ms), viewerKib.push_back(v.kib);
        bareMs.push_back(b.ms), bareKib.push_back(b.kib);
    }
    const double vm = median(viewerMs), bm = median(bareMs);
    const long vk = median(viewerKib), bk = median(bareKib);
    std::printf("platform: %s, median of %d runs\n", qgetenv("QT_QPA_PLATFORM").constData(), runs);
    std::printf("start-up to window shown: viewer %.1f ms, bare Qt window %.1f ms, ratio %.2f "
                "(goal: at most 1.5)\n",
                vm, bm, vm / bm);
    std::printf("resident memory after start-up: viewer %.1f MiB, bare Qt window %.1f MiB, "
                "ratio %.2f (goal: at most 1.5)\n",
                vk / 1024.0, bk / 1024.0, double(vk) / double(bk));
    return 0;
}
