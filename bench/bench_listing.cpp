// Listing a directory of 100 000 entries, 50 000 of them matching the first
// filter, as the file list does it; beside `ls` of the same directory.

#include "BenchUtil.h"
#include "FileSystem.h"
#include "TApplication.h"
#include "TFileListBox.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {
const char *const kMask = "*.jpg; *.bmp; *.gif; *.wmf; *.tiff; *.emf; *.pcx; *.png; *.tga; *.ico";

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
    return 0;
}
