#include "SystemMemory.h"

#include <QElapsedTimer>
#include <QFile>
#include <limits>
#include <unistd.h>

namespace {

// A number from a one-line file; -1 for "max", none or unreadable.
qint64 readValue(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const qint64 value = file.readLine(64).trimmed().toLongLong(&ok);
    return ok && value > 0 ? value : -1;
}

struct Limit
{
    qint64 bytes = 0; // 0: none
    QString group;    // the folder of the group that sets it
    bool v1 = false;
};

// Walks each group this process is in up to the root, keeping the least limit.
Limit findLimit(const SystemMemory::Sources &sources)
{
    QFile self(sources.selfCgroup);
    Limit least;
    if (!self.open(QIODevice::ReadOnly))
        return least;
    const qint64 physical = SystemMemory::Physical();
    for (const QByteArray &line : self.readAll().split('\n')) {
        // hierarchy-id:controllers:path
        const QList<QByteArray> fields = line.split(':');
        if (fields.size() < 3)
            continue;
        const bool v2 = fields[0] == "0" && fields[1].isEmpty();
        const bool v1 = fields[1].split(',').contains("memory");
        if (!v1 && !v2)
            continue;
        const QString root = sources.cgroupRoot + (v1 ? QStringLiteral("/memory") : QString());
        QString path = QFile::decodeName(fields.mid(2).join(':'));
        for (;;) {
            const QString dir = root + path;
            const QStringList files =
                v1 ? QStringList{QStringLiteral("memory.limit_in_bytes")}
                   : QStringList{QStringLiteral("memory.max"), QStringLiteral("memory.high")};
            for (const QString &name : files) {
                const qint64 value = readValue(dir + u'/' + name);
                // v1 says "no limit" with a number near the largest there is.
                if (value > 0 && (physical <= 0 || value < physical) &&
                    (least.bytes == 0 || value < least.bytes))
                    least = {value, dir, v1};
            }
            if (path.isEmpty() || path == u"/")
                break;
            path = path.section(u'/', 0, -2);
        }
    }
    return least;
}

// The program's own groups, looked for again at most every few seconds: the
// cache asks after every picture, and neither the groups nor their limits
// change often. Asked on the GUI thread only.
Limit limitOf(const SystemMemory::Sources &sources)
{
    if (!(sources == SystemMemory::Sources()))
        return findLimit(sources);
    static Limit found;
    static QElapsedTimer age;
    if (!age.isValid() || age.elapsed() > 5000) {
        found = findLimit(sources);
        age.start();
    }
    return found;
}

// A "Name:  N kB" line of a /proc file, in bytes; 0 when it is not there.
qint64 kibField(const QString &path, const QByteArray &name)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith(name) && line.mid(name.size()).startsWith(':'))
            return line.mid(name.size() + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

qint64 memAvailable(const QString &meminfo)
{
    return kibField(meminfo, "MemAvailable");
}

} // namespace

namespace SystemMemory {

qint64 Physical()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? qint64(pages) * pageSize : 0;
}

qint64 CgroupLimit(const Sources &sources)
{
    return limitOf(sources).bytes;
}

qint64 Usable(const Sources &sources)
{
    const qint64 physical = Physical();
    const qint64 limit = CgroupLimit(sources);
    if (limit > 0 && (physical <= 0 || limit < physical))
        return limit;
    return physical;
}

qint64 Available(const Sources &sources)
{
    qint64 available = memAvailable(sources.meminfo);
    const Limit limit = limitOf(sources);
    if (limit.bytes > 0) {
        const qint64 used =
            readValue(limit.group + (limit.v1 ? QStringLiteral("/memory.usage_in_bytes")
                                              : QStringLiteral("/memory.current")));
        if (used >= 0) {
            const qint64 room = qMax<qint64>(limit.bytes - used, 1);
            available = available > 0 ? qMin(available, room) : room;
        }
    }
    return available;
}

} // namespace SystemMemory

qint64 SystemMemory::OwnAnonymous()
{
    return kibField(QStringLiteral("/proc/self/status"), "RssAnon");
}
