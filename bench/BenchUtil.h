#pragma once
// What the benchmarks share: the process's resident memory and a median.

#include <QByteArray>
#include <QFile>
#include <algorithm>
#include <vector>

// VmRSS of this process in KiB, or -1.
inline long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

template <class Container> auto median(Container values)
{
    if (values.empty())
        return typename Container::value_type{};
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
