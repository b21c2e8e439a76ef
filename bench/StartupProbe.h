#pragma once
// Shared by the start-up benchmark's two children: tells the driver, on
// standard output, when the first window has been painted and how much memory
// the process then holds. Qt Widgets only, so the bare child links nothing else.

#include "BenchUtil.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <functional>

class PaintProbe : public QObject
{
public:
    // then runs after the report, instead of quitting, when given.
    explicit PaintProbe(std::function<void()> then = {}) : m_then(std::move(then)) {}

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_done) {
            m_done = true;
            // After the paint has gone out, not while it is under way.
            QTimer::singleShot(0, [this] {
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
    bool m_done = false;
};
