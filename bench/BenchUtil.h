#pragma once
// What the benchmarks share: the process's memory, a median, and the longest
// gap between turns of the event loop.

#include "ProcessMemory.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <vector>

template <class Container> auto median(Container values)
{
    if (values.empty())
        return typename Container::value_type{};
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The longest gap between turns of the event loop while it runs: a precise
// timer notes the time between its ticks. onTick, when set, runs on each.
class LoopGapMeter
{
public:
    explicit LoopGapMeter(int intervalMs = 1)
    {
        m_ticker.setTimerType(Qt::PreciseTimer);
        m_ticker.setInterval(intervalMs);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] {
            m_longestNs = std::max(m_longestNs, m_since.nsecsElapsed());
            m_since.restart();
            if (onTick)
                onTick();
        });
    }
    void start()
    {
        m_longestNs = 0;
        m_since.start();
        m_ticker.start();
    }
    // The gap still open when it stops counts too.
    double stopMs()
    {
        m_ticker.stop();
        return std::max(m_longestNs, m_since.nsecsElapsed()) / 1e6;
    }
    double longestMs() const { return m_longestNs / 1e6; }

    std::function<void()> onTick;

private:
    QTimer m_ticker;
    QElapsedTimer m_since;
    qint64 m_longestNs = 0;
};

// An X server of the benchmark's own, so that what it compares runs on the
// same empty display. Empty display() when Xvfb did not start.
class OwnXvfb
{
public:
    OwnXvfb()
    {
        m_server.start(QStringLiteral("Xvfb"),
                       {QStringLiteral("-displayfd"), QStringLiteral("1"),
                        QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp")});
        if (m_server.waitForReadyRead(10000))
            m_display = QStringLiteral(":") +
                        QString::fromLatin1(m_server.readAllStandardOutput().trimmed());
    }
    ~OwnXvfb()
    {
        m_server.terminate();
        m_server.waitForFinished(5000);
    }
    QString display() const { return m_display; }
    // The environment with this display as the one to use.
    QProcessEnvironment environment(QProcessEnvironment env) const
    {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), m_display);
        return env;
    }

private:
    QProcess m_server;
    QString m_display;
};
