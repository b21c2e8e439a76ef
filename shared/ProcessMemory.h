#pragma once
// The process's memory as the kernel counts it, read by the tests and the
// benchmarks alike: the one reader of /proc/<pid>/status and smaps_rollup.

#include <QByteArray>
#include <QFile>
#include <QString>

// A field of /proc/<pid>/<file> in KiB, of lines "Name:  123 kB", of this
// process when pid is 0, or -1.
inline long procFieldKiB(const char *file, const char *field, qint64 pid)
{
    QFile proc(QStringLiteral("/proc/%1/%2")
                   .arg(pid ? QString::number(pid) : QStringLiteral("self"), QLatin1String(file)));
    if (!proc.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : proc.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').value(0).toLong();
    return -1;
}

// A field of /proc/<pid>/status in KiB ("VmRSS:", "VmHWM:"), or -1.
inline long statusKiB(const char *field, qint64 pid = 0)
{
    return procFieldKiB("status", field, pid);
}

// A field of /proc/<pid>/smaps_rollup in KiB ("Pss:", "Rss:"), shared pages
// counted as the kernel does, or -1.
inline long rollupKiB(const char *field, qint64 pid = 0)
{
    return procFieldKiB("smaps_rollup", field, pid);
}

// VmRSS of this process in KiB, or -1.
inline long residentKiB()
{
    return statusKiB("VmRSS:");
}
