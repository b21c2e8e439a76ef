#include "DirectoryEntries.h"

#include "Exceptions.h"
#include "FileSystem.h"
#include "IoCall.h"
#include "PathText.h"

#include <QList>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {
EntryKind kindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return EntryKind::File;
    if (S_ISDIR(mode))
        return EntryKind::Directory;
    return EntryKind::Other;
}
} // namespace

namespace {
[[noreturn]] void cannotOpen(const QByteArray &dir, int error)
{
    throw EInOutError(QStringLiteral("Не удаётся открыть папку %1: %2")
                          .arg(PathForDisplay(PathFromBytes(dir)), SystemErrorText(error)));
}

std::vector<DirEntry> readEntries(const QByteArray &dir, DIR *d);
} // namespace

std::vector<DirEntry> ReadDirectory(const QByteArray &dir)
{
    DIR *d = ::opendir(dir.constData());
    if (!d)
        cannotOpen(dir, errno);
    return readEntries(dir, d);
}

int OpenDirectory(const QByteArray &dir)
{
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        cannotOpen(dir, errno);
    return fd;
}

std::vector<DirEntry> ReadDirectory(const QByteArray &dir, int fd)
{
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0); // closedir closes it
    DIR *d = own >= 0 ? ::fdopendir(own) : nullptr;
    if (!d) {
        const int error = errno;
        if (own >= 0)
            ::close(own);
        cannotOpen(dir, error);
    }
    ::rewinddir(d);
    return readEntries(dir, d);
}

namespace {
// At most this many look-ups at once for one folder, and for all folders
// together: each that hangs on a dead share holds an I/O thread.
constexpr int kLookupsPerFolder = 32;
constexpr int kLookupsInAll = 96;
std::atomic<int> lookupHelpers{0};

EntryKind lookUpKind(int dirFd, const char *name)
{
    // Only the type, and from what the look-up itself brought: a network file
    // system would otherwise ask its server a second time (statx(2)). It never
    // opens the entry, so special files cannot block.
    struct statx st = {};
    if (::statx(dirFd, name, AT_STATX_DONT_SYNC, STATX_TYPE, &st) != 0 ||
        !(st.stx_mask & STATX_TYPE))
        return EntryKind::Other;
    return kindOf(st.stx_mode);
}

// Entries of unknown kind (DT_UNKNOWN, as some network and FUSE file systems
// give, and symbolic links) looked up side by side: a share that answers in
// ten seconds costs ten seconds for the folder, not ten for each name.
class KindLookups
{
public:
    KindLookups(int dirFd, QList<QByteArray> names)
        : m_fd(dirFd), m_names(std::move(names)), m_kinds(size_t(m_names.size()))
    {}

    // Looks up every name, on this thread and helpers from the I/O pool; returns
    // once all have answered.
    static std::vector<EntryKind> Run(int dirFd, QList<QByteArray> names)
    {
        const auto lookups = std::make_shared<KindLookups>(dirFd, std::move(names));
        const int wanted = int(qMin<qsizetype>(lookups->m_names.size(), kLookupsPerFolder)) - 1;
        for (int i = 0; i < wanted; ++i) {
            if (lookupHelpers.fetch_add(1) >= kLookupsInAll) {
                lookupHelpers.fetch_sub(1); // this thread does the rest
                break;
            }
            IoCall<bool>([lookups] {
                lookups->work();
                lookupHelpers.fetch_sub(1);
                return true;
            });
        }
        lookups->work();
        std::unique_lock guard(lookups->m_lock);
        lookups->m_answered.wait(guard, [&] { return lookups->m_done == lookups->m_names.size(); });
        // Every look-up has returned: nothing touches dirFd after this.
        return std::move(lookups->m_kinds);
    }

private:
    void work()
    {
        for (;;) {
            const qsizetype i = m_next.fetch_add(1);
            if (i >= m_names.size())
                return;
            const EntryKind kind = lookUpKind(m_fd, m_names[i].constData());
            const std::lock_guard guard(m_lock);
            m_kinds[size_t(i)] = kind;
            if (++m_done == m_names.size())
                m_answered.notify_all();
        }
    }

    const int m_fd;
    const QList<QByteArray> m_names;
    std::vector<EntryKind> m_kinds;
    std::atomic<qsizetype> m_next{0};
    std::mutex m_lock;
    std::condition_variable m_answered;
    qsizetype m_done = 0;
};

std::vector<DirEntry> readEntries(const QByteArray &dir, DIR *d)
{
    std::vector<DirEntry> entries;
    std::vector<size_t> unknown;
    for (;;) {
        errno = 0; // readdir signals an error only through errno
        const dirent *e = ::readdir(d);
        if (!e)
            break;
        if (e->d_name[0] == '.')
            continue; // hidden, and "." and ".."
        EntryKind kind = EntryKind::Other;
        switch (e->d_type) {
        case DT_REG:
            kind = EntryKind::File;
            break;
        case DT_DIR:
            kind = EntryKind::Directory;
            break;
        case DT_LNK:
        case DT_UNKNOWN:
            unknown.push_back(entries.size());
            break;
        default:
            break;
        }
        entries.push_back({QByteArray(e->d_name), kind});
    }
    const int error = errno;
    if (!error && !unknown.empty()) {
        QList<QByteArray> names;
        names.reserve(qsizetype(unknown.size()));
        for (const size_t i : unknown)
            names.append(entries[i].name);
        const std::vector<EntryKind> kinds = KindLookups::Run(::dirfd(d), std::move(names));
        for (size_t i = 0; i < unknown.size(); ++i)
            entries[unknown[i]].kind = kinds[i];
    }
    ::closedir(d);
    if (error)
        throw EInOutError(QStringLiteral("Не удаётся прочитать папку %1: %2")
                              .arg(PathForDisplay(PathFromBytes(dir)), SystemErrorText(error)));
    return entries;
}
} // namespace

qint64 DirectoryStamp(const QByteArray &dir)
{
    struct stat st = {};
    if (::stat(dir.constData(), &st) != 0)
        return -1;
    return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

bool UnchangedSince(const QByteArray &dir, qint64 stamp)
{
    if (stamp < 0 || DirectoryStamp(dir) != stamp)
        return false;
    // The file system stamps with a coarse clock: a change in the same tick
    // as the stamp leaves it as it was. Only an older stamp proves nothing came.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    const qint64 nowNs = qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    return nowNs - stamp > 50'000'000;
}
