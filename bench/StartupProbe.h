#pragma once
// Shared by the start-up benchmark's two children: tells the driver, on
// standard output, when the first window has been painted and how much memory
// the process then holds, and the stages on the way there. Qt Widgets only, so
// the bare child links nothing else.

#include "BenchUtil.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <sys/resource.h>

// Notes a stage of start-up as "stage NAME MS": the time since the driver
// launched this process, read on the clock it read then (STARTUP_LAUNCH_NS, the
// monotonic clock in ns). Nothing when the driver gave no launch time.
inline void StartupStage(const char *name)
{
    static const long long launchNs = [] {
        const char *value = std::getenv("STARTUP_LAUNCH_NS");
        return value ? std::atoll(value) : 0LL;
    }();
    if (!launchNs)
        return;
    timespec now{}, cpu{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The main thread's own processor time: what a busy machine's waits and
    // the other threads' work do not blur.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    const long long ns = now.tv_sec * 1000000000LL + now.tv_nsec;
    // Qt's number, not printf's: a child under a Russian locale would write a
    // decimal comma, which the driver does not read.
    std::printf("stage %s %s %s\n", name,
                QByteArray::number(double(ns - launchNs) / 1e6, 'f', 2).constData(),
                QByteArray::number((cpu.tv_sec * 1e9 + cpu.tv_nsec) / 1e6, 'f', 2).constData());
    std::fflush(stdout);
}

class PaintProbe : public QObject
{
public:
    // then runs after the report, instead of quitting, when given.
    explicit PaintProbe(std::function<void()> then = {}) : m_then(std::move(then)) {}

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Show && !m_shown) {
            m_shown = true;
            StartupStage("shown");
        }
        if (event->type() == QEvent::Paint && !m_done) {
            m_done = true;
            StartupStage("paint");
            // After the paint has gone out, not while it is under way.
            QTimer::singleShot(0, [this] {
                StartupStage("flushed");
                // The processor time of all threads so far: what a busy
                // machine's wait does not blur.
                rusage usage{};
                getrusage(RUSAGE_SELF, &usage);
                std::printf(
                    "cpu %s\n",
                    QByteArray::number((usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                                           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3,
                                       'f', 2)
                        .constData());
                std::printf("painted %ld\n", residentKiB());
                std::fflush(stdout);
                if (m_then)
                    m_then();
                else if (std::getenv("STARTUP_PROBE_STAY"))
                    // Watched from outside: the window stays for the watcher to see.
                    QTimer::singleShot(10000, &QCoreApplication::quit);
                else
                    QCoreApplication::quit();
            });
        }
        return false;
    }

private:
    std::function<void()> m_then;
    bool m_shown = false;
    bool m_done = false;
};
