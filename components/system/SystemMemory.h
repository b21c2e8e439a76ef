#pragma once
// How much memory this program may really use: not the machine's, but the
// least of it and the limits of the control groups it runs in (desktops put
// each application in one), and how much of that is still free.

#include <QString>

namespace SystemMemory {

// Where the figures are read; tests point them at a tree of their own.
struct Sources
{
    QString selfCgroup = QStringLiteral("/proc/self/cgroup");
    QString cgroupRoot = QStringLiteral("/sys/fs/cgroup");
    QString meminfo = QStringLiteral("/proc/meminfo");

    friend bool operator==(const Sources &, const Sources &) = default;
};

// The machine's memory in bytes; 0 when unknown.
qint64 Physical();
// The smallest memory limit of this process's control groups and the groups
// above them (cgroup v2 memory.max and memory.high, v1 limit_in_bytes); 0 none.
qint64 CgroupLimit(const Sources &sources = {});
// The least of the machine's memory and that limit.
qint64 Usable(const Sources &sources = {});
// What may still be taken before the kernel must reclaim or kill: the
// machine's available memory, and the room left under the limiting group.
// 0 when unknown.
qint64 Available(const Sources &sources = {});

// Anonymous memory resident in this process (heap and private mappings), in
// bytes; 0 when unknown.
qint64 OwnAnonymous();

} // namespace SystemMemory
