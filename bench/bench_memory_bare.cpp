// The floor of the memory benchmark: the smallest Qt program that shows one
// photo fitted to an area, linking Qt Widgets only. Prints its PSS in MB.

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 4)
        return 2;
    const QSize area(QByteArray(argv[2]).toInt(), QByteArray(argv[3]).toInt());
    QImageReader reader(QString::fromLocal8Bit(argv[1]));
    reader.setScaledSize(reader.size().scaled(area, Qt::KeepAspectRatio));
    QLabel label;
    label.setAlignment(Qt::AlignCenter);
    label.setPixmap(QPixmap::fromImage(reader.read()));
    label.resize(area);
    label.show();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 1000)
        app.processEvents(QEventLoop::AllEvents, 50);
    QFile rollup(QStringLiteral("/proc/self/smaps_rollup"));
    if (!rollup.open(QIODevice::ReadOnly))
        return 1;
    for (const QByteArray &line : rollup.readAll().split('\n'))
        if (line.startsWith("Pss:"))
            std::printf("%.1f\n", line.mid(4).trimmed().split(' ').value(0).toLongLong() / 1024.0);
    return 0;
}
