#pragma once
// The process's memory as the kernel counts it, read by the tests and the
// benchmarks alike: the one reader of /proc/<pid>/status.

#include <QByteArray>
#include <QFile>
#include <QString>

// A field of /proc/<pid>/status in KiB ("VmRSS:", "VmHWM:"), of this process
// when pid is 0, or -1.
inline long statusKiB(const char *field, qint64 pid = 0)
{
    QFile status(pid ? QStringLiteral("/proc/%1/status").arg(pid)
                     : QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').value(0).toLong();
    return -1;
}

// VmRSS of this process in KiB, or -1.
inline long residentKiB()
{
    return statusKiB("VmRSS:");
}
