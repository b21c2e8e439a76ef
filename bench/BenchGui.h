#pragma once
// What the benchmarks that drive the browser area share: a photograph-like
// JPEG to decode, and waiting on the event loop for something to happen.

#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>
#include <QTimer>
#include <functional>

// Something like a photograph: smooth shapes with grain, so the file has a
// photograph's entropy.
// Offscreen unless there is a display or the caller chose a platform; before
// the application object.
inline void useOffscreenWithoutDisplay()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

inline void writePhoto(const QString &path, int width, int height, int seed = 42)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, height);
    sky.setColorAt(0, QColor(70, 120, 200));
    sky.setColorAt(1, QColor(230, 200, 150));
    painter.fillRect(image.rect(), sky);
    QRandomGenerator random(seed);
    for (int i = 0; i < 400; ++i) {
        painter.setBrush(QColor::fromHsv(random.bounded(360), 120 + random.bounded(120),
                                         80 + random.bounded(170)));
        painter.setPen(Qt::NoPen);
        const int r = 40 + random.bounded(400);
        painter.drawEllipse(QPoint(random.bounded(width), random.bounded(height)), r, r / 2);
    }
    painter.end();
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int n = int(random.bounded(24)) - 12;
            const QRgb c = line[x];
            line[x] = qRgb(qBound(0, qRed(c) + n, 255), qBound(0, qGreen(c) + n, 255),
                           qBound(0, qBlue(c) + n, 255));
        }
    }
    image.save(path, "JPEG", 90);
}

// Runs the event loop, sleeping between events, until done() or the timeout,
// asking done() every pollMs.
inline bool waitFor(const std::function<bool()> &done, int timeoutMs, int pollMs = 1)
{
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done() || timer.elapsed() > timeoutMs)
            loop.quit();
    });
    poll.start(pollMs);
    if (!done())
        loop.exec();
    return done();
}
