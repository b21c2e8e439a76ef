// The floor of the memory benchmark: the smallest Qt program that shows one
// photo fitted to an area, linking Qt Widgets only. Prints its PSS in MB.

#include "ProcessMemory.h"

#include <QApplication>
#include <QElapsedTimer>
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
    const long pss = rollupKiB("Pss:");
    if (pss < 0)
        return 1;
    std::printf("%.1f\n", pss / 1024.0);
    return 0;
}
