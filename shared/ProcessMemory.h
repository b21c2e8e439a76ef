#pragma once
// The process's memory as the kernel counts it, read by the tests and the
// benchmarks alike: the one reader of /proc/<pid>/status and smaps_rollup.

#include <QByteArray>
#include <QFile>
#include <QString>

// A field of a /proc file of KiB lines ("Name:  123 kB"), or -1.
inline long procFieldKiB(const QString &path, const char *field)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').value(0).toLong();
    return -1;
}

// A field of /proc/<pid>/status in KiB ("VmRSS:", "VmHWM:"), of this process
// when pid is 0, or -1.
inline long statusKiB(const char *field, qint64 pid = 0)
{
    return procFieldKiB(pid ? QStringLiteral("/proc/%1/status").arg(pid)
                            : QStringLiteral("/proc/self/status"),
                        field);
}

// A field of /proc/<pid>/smaps_rollup in KiB ("Pss:", "Rss:"), shared pages
// counted as the kernel does, of this process when pid is 0, or -1.
inline long rollupKiB(const char *field, qint64 pid = 0)
{
    return procFieldKiB(pid ? QStringLiteral("/proc/%1/smaps_rollup").arg(pid)
                            : QStringLiteral("/proc/self/smaps_rollup"),
                        field);
}

// VmRSS of this process in KiB, or -1.
inline long residentKiB()
{
    return statusKiB("VmRSS:");
}
