#include "FileSystem.h"

#include "Exceptions.h"
#include "FileHandle.h"
#include "IoCall.h"
#include "PathText.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QSocketNotifier>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <numeric>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QByteArray &homeOverride()
{
    static QByteArray home;
    return home;
}

QByteArray homeDirectory()
{
    if (!homeOverride().isEmpty())
        return homeOverride();
    if (const char *home = std::getenv("HOME"); home && *home)
        return QByteArray(home);
    if (const passwd *pw = getpwuid(getuid()))
        return QByteArray(pw->pw_dir);
    return QByteArrayLiteral("/");
}

// Mount points in /proc/self/mounts escape blanks and the like as \ooo.
QByteArray unescapeMount(const QByteArray &field)
{
    QByteArray out;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int value = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(char(value));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return out;
}

QHash<QByteArray, QString> volumeLabels()
{
    QHash<QByteArray, QString> labels;
    const QDir dir(QStringLiteral("/dev/disk/by-label"));
    for (const QFileInfo &info : dir.entryInfoList(QDir::System | QDir::Files)) {
        // udev escapes blanks in labels as \x20.
        QString label = info.fileName();
        label.replace(QLatin1String("\\x20"), QLatin1String(" "));
        labels.insert(QFile::encodeName(info.canonicalFilePath()), label);
    }
    return labels;
}

QByteArray &mountTablePath()
{
    static QByteArray path = QByteArrayLiteral("/proc/self/mounts");
    return path;
}

// Whether a mount point is a directory, asked of an I/O thread per mount
// point. One that has not answered yet is not asked again; an answer serves
// the next look at the table once, and the look after it asks anew.
QHash<QByteArray, IoCall<bool>> &rootCalls()
{
    static QHash<QByteArray, IoCall<bool>> calls;
    return calls;
}

QList<TDrive> detectDrives()
{
    QList<TDrive> drives;
    char letter = 'C';
    auto add = [&](const QByteArray &root, const QString &label, bool answering) {
        for (const TDrive &d : drives)
            if (d.root == root)
                return;
        if (letter > 'Z')
            return;
        drives.append({QChar(letter++), root, label, root, answering});
    };
    add(homeDirectory(), QString(), true);
    add(QByteArrayLiteral("/"), QString(), true);

    QFile mounts(QFile::decodeName(mountTablePath()));
    if (!mounts.open(QIODevice::ReadOnly))
        return drives;
    const auto labels = volumeLabels();
    struct Volume
    {
        QByteArray mountPoint;
        QString label;
        IoCall<bool> isDirectory;
    };
    QList<Volume> volumes;
    auto &calls = rootCalls();
    for (const QByteArray &line : mounts.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 3 || !fields[0].startsWith("/dev/") ||
            fields[0].startsWith("/dev/loop"))
            continue;
        const QByteArray mountPoint = unescapeMount(fields[1]);
        if (mountPoint.startsWith("/boot") || mountPoint.startsWith("/proc") ||
            mountPoint.startsWith("/sys"))
            continue;
        IoCall<bool> &call = calls[mountPoint];
        if (!call.Valid()) {
            // Containers bind single files (/etc/hosts) from block devices.
            call = IoCall<bool>([mountPoint] {
                struct stat st;
                return ::stat(mountPoint.constData(), &st) == 0 && S_ISDIR(st.st_mode);
            });
        }
        const QByteArray device =
            QFile::encodeName(QFileInfo(QFile::decodeName(fields[0])).canonicalFilePath());
        volumes.append({mountPoint, labels.value(device), call});
    }
    // All asked at once, and waited for a moment in all: a dying disk is listed
    // and marked, and the table is looked at again when it answers.
    QElapsedTimer waited;
    waited.start();
    for (Volume &v : volumes) {
        const int left = int(qMax<qint64>(0, IoCall<bool>::StalledMs - waited.elapsed()));
        if (!v.isDirectory.Ready() && !v.isDirectory.Wait(left, left)) {
            static QSet<QByteArray> awaited; // a root's answer starts one look, not one a look
            if (!awaited.contains(v.mountPoint)) {
                awaited.insert(v.mountPoint);
                v.isDirectory.Then(QCoreApplication::instance(),
                                   [root = v.mountPoint](IoCall<bool>) {
                                       awaited.remove(root);
                                       TDrives::Rescan();
                                   });
            }
            add(v.mountPoint, v.label, false);
            continue;
        }
        calls.remove(v.mountPoint);
        if (v.isDirectory.Take())
            add(v.mountPoint, v.label, true);
    }
    return drives;
}

QList<TDrive> &driveTable()
{
    static QList<TDrive> table;
    return table;
}

bool &driveTableFixed()
{
    static bool fixed = false;
    return fixed;
}

QPointer<TDriveEvents> &driveEvents()
{
    static QPointer<TDriveEvents> events;
    return events;
}

bool sameDrives(const QList<TDrive> &a, const QList<TDrive> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].letter != b[i].letter || a[i].root != b[i].root || a[i].label != b[i].label ||
            a[i].answering != b[i].answering)
            return false;
    return true;
}

QByteArray normalize(const QByteArray &absolute)
{
    QList<QByteArray> parts;
    for (const QByteArray &part : absolute.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    return '/' + parts.join('/');
}

bool isUnder(const QByteArray &path, const QByteArray &root)
{
    if (root == "/")
        return path.startsWith('/');
    return path == root || (path.startsWith(root) && path.at(root.size()) == '/');
}

EntryKind kindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return EntryKind::File;
    if (S_ISDIR(mode))
        return EntryKind::Directory;
    return EntryKind::Other;
}
} // namespace

QList<TDrive> &TDrives::Table()
{
    auto &table = driveTable();
    if (table.isEmpty())
        table = detectDrives();
    return table;
}

void TDrives::SetTable(const QList<TDrive> &drives)
{
    driveTable() = drives;
    driveTableFixed() = !drives.isEmpty();
    if (driveEvents())
        emit driveEvents()->Changed();
}

void TDrives::SetMountTable(const QByteArray &path)
{
    mountTablePath() = path;
}

void TDrives::SetHome(const QByteArray &home)
{
    homeOverride() = home;
}

bool TDrives::Rescan()
{
    if (driveTableFixed() || driveTable().isEmpty())
        return false; // nothing found yet: the first use reads the table anyway
    const QList<TDrive> old = driveTable();
    QList<TDrive> found = detectDrives();
    QList<TDrive> merged;
    QList<QChar> taken;
    for (const TDrive &d : found)
        for (const TDrive &o : old)
            if (o.root == d.root) {
                merged.append({o.letter, d.root, d.label, o.currentDir, d.answering});
                taken.append(o.letter);
            }
    for (const TDrive &d : found) {
        if (std::any_of(old.begin(), old.end(), [&](const TDrive &o) { return o.root == d.root; }))
            continue;
        char letter = 'C';
        while (letter <= 'Z' && taken.contains(QChar(letter)))
            ++letter;
        if (letter > 'Z')
            break;
        taken.append(QChar(letter));
        merged.append({QChar(letter), d.root, d.label, d.root, d.answering});
    }
    std::sort(merged.begin(), merged.end(),
              [](const TDrive &a, const TDrive &b) { return a.letter < b.letter; });
    if (sameDrives(merged, old))
        return false;
    driveTable() = merged;
    if (driveEvents())
        emit driveEvents()->Changed();
    return true;
}

TDriveEvents::TDriveEvents(QObject *parent) : QObject(parent)
{
    // The kernel flags the mount table as an exceptional condition on every
    // mount and unmount (proc(5)); the open descriptor is all it takes.
    m_mountInfo = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (m_mountInfo < 0)
        return;
    auto *notifier = new QSocketNotifier(m_mountInfo, QSocketNotifier::Exception, this);
    connect(notifier, &QSocketNotifier::activated, this, [] { TDrives::Rescan(); });
}

TDriveEvents::~TDriveEvents()
{
    delete findChild<QSocketNotifier *>(); // before its descriptor goes
    if (m_mountInfo >= 0)
        ::close(m_mountInfo);
}

TDriveEvents *TDriveEvents::Instance()
{
    auto &events = driveEvents();
    if (!events)
        events = new TDriveEvents(QCoreApplication::instance());
    return events;
}

int TDrives::IndexOf(const QByteArray &path)
{
    const auto &table = Table();
    int best = -1;
    for (int i = 0; i < table.size(); ++i)
        if (isUnder(path, table[i].root) &&
            (best < 0 || table[i].root.size() > table[best].root.size()))
            best = i;
    return best;
}

QByteArray TDrives::Resolve(const QString &path)
{
    if (path.size() >= 2 && path[1] == u':' && path[0].isLetter() &&
        (path.size() == 2 || path[2] == u'\\' || path[2] == u'/')) {
        const QChar letter = path[0].toUpper();
        for (const TDrive &drive : Table()) {
            if (drive.letter != letter)
                continue;
            QString rest = path.mid(2);
            rest.replace(u'\\', u'/');
            return normalize(drive.root + '/' + PathToBytes(rest));
        }
        throw EInOutError(QStringLiteral("Диск %1: не найден").arg(letter));
    }
    const QByteArray bytes = PathToBytes(path);
    if (bytes.startsWith('/'))
        return normalize(bytes);
    return normalize(GetCurrentDir() + '/' + bytes);
}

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
    struct statx st;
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
    struct stat st;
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
    timespec now;
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    const qint64 nowNs = qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    return nowNs - stamp > 50'000'000;
}

QString SystemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

void SetCurrentDir(const QByteArray &dir)
{
    if (::chdir(dir.constData()) != 0)
        throw EInOutError(QStringLiteral("Не удаётся перейти в папку %1: %2")
                              .arg(PathForDisplay(PathFromBytes(dir)), SystemErrorText(errno)));
}

void SetCurrentDir(const QByteArray &dir, int fd)
{
    // Entering a folder on a share asks its server whether we may: asked off
    // this thread, a moment waited for, and otherwise done when it answers.
    // Changes happen in the order asked; one a later change overtook before
    // it began is dropped.
    static std::mutex lane;
    static std::atomic<quint64> latest{0};
    const quint64 mine = ++latest;
    const auto own = std::make_shared<FileHandle>(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    int error = own->fd() < 0 ? errno : 0;
    if (!error) {
        IoCall<int> change([own, mine] {
            const std::lock_guard guard(lane);
            if (mine != latest)
                return 0;
            return ::fchdir(own->fd()) == 0 ? 0 : errno;
        });
        if (!change.Wait())
            return;
        error = change.Take();
    }
    if (error)
        throw EInOutError(QStringLiteral("Не удаётся перейти в папку %1: %2")
                              .arg(PathForDisplay(PathFromBytes(dir)), SystemErrorText(error)));
}

QByteArray GetCurrentDir()
{
    QByteArray buffer(4096, '\0');
    while (!::getcwd(buffer.data(), size_t(buffer.size()))) {
        if (errno != ERANGE)
            throw EInOutError(
                QStringLiteral("Рабочая папка недоступна: %1").arg(SystemErrorText(errno)));
        buffer.resize(buffer.size() * 2);
    }
    return QByteArray(buffer.constData());
}

QString PathFromArgument(const QString &argument)
{
    // A scheme of two letters or more: "C:\\pics" is a drive's path. Other
    // schemes count only with "//", so that a name such as "a:b.png" stays a
    // name.
    static const QRegularExpression address(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]+):(//)?"));
    const QRegularExpressionMatch match = address.match(argument);
    const bool file =
        match.hasMatch() && match.captured(1).compare(u"file", Qt::CaseInsensitive) == 0;
    if (!match.hasMatch() || (!file && match.captured(2).isEmpty()))
        return argument;
    const auto refuse = [&] {
        return EInOutError(QStringLiteral("Не удаётся открыть «%1»: открываются только файлы "
                                          "этого компьютера.")
                               .arg(PathForDisplay(argument)));
    };
    if (!file)
        throw refuse();
    // The bytes as given: a name that is not UTF-8 arrives percent-encoded.
    QByteArray rest = PathToBytes(argument).mid(match.capturedLength(0));
    if (!match.captured(2).isEmpty()) {
        const qsizetype slash = rest.indexOf('/');
        const QByteArray host = slash < 0 ? rest : rest.left(slash);
        if (!host.isEmpty() && host.compare("localhost", Qt::CaseInsensitive) != 0)
            throw refuse();
        rest = slash < 0 ? QByteArrayLiteral("/") : rest.mid(slash);
    }
    if (!rest.startsWith('/'))
        throw refuse();
    // A query or a fragment is no part of the file's name: a name holding "?"
    // or "#" arrives as %3F or %23.
    for (const char stop : {'?', '#'})
        if (const qsizetype at = rest.indexOf(stop); at >= 0)
            rest.truncate(at);
    return PathFromBytes(QByteArray::fromPercentEncoding(rest));
}

bool FileExists(const QString &path)
{
    struct stat st;
    return ::stat(PathToBytes(path).constData(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool FileExists(const QString &path, bool fallback)
{
    IoCall<bool> exists([path] { return FileExists(path); });
    return exists.Wait(IoCall<bool>::StalledMs, IoCall<bool>::StalledMs) ? exists.Take() : fallback;
}

QByteArray ParentDir(const QByteArray &dir)
{
    const qsizetype slash = dir.lastIndexOf('/');
    return slash <= 0 ? QByteArrayLiteral("/") : dir.left(slash);
}

QString JoinPath(const QString &dir, const QString &name)
{
    if (dir.endsWith(u'/'))
        return dir + name;
    return dir + u'/' + name;
}

QStringList SplitMask(const QString &mask)
{
    return mask.split(u';');
}

TWildcard::TWildcard(const QString &pattern)
{
    QString p = pattern;
    while (p.startsWith(u' '))
        p.remove(0, 1);
    m_pattern = p.toCaseFolded();
    if (m_pattern.startsWith(u'*')) {
        const QStringView rest = QStringView(m_pattern).mid(1);
        if (!rest.contains(u'*') && !rest.contains(u'?')) {
            m_suffixOnly = true;
            m_suffix = rest.toString();
        }
    }
}

bool TWildcard::Matches(QStringView name) const
{
    if (m_suffixOnly)
        return name.endsWith(m_suffix);
    // Iterative glob with one backtrack point: linear in practice, no recursion.
    const QStringView p(m_pattern);
    qsizetype pi = 0, ni = 0, star = -1, mark = 0;
    while (ni < name.size()) {
        if (pi < p.size() && (p[pi] == u'?' || p[pi] == name[ni])) {
            ++pi, ++ni;
        } else if (pi < p.size() && p[pi] == u'*') {
            star = pi++;
            mark = ni;
        } else if (star >= 0) {
            pi = star + 1;
            ni = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == u'*')
        ++pi;
    return pi == p.size();
}

TFileWatch::TFileWatch() : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

TFileWatch::~TFileWatch()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int TFileWatch::Add(const QByteArray &path, quint32 mask)
{
    if (m_fd < 0)
        return -1;
    const int wd = ::inotify_add_watch(m_fd, path.constData(), mask | IN_MASK_ADD);
    if (wd >= 0)
        m_watches.push_back(wd);
    return wd;
}

void TFileWatch::RemoveAll()
{
    for (const int wd : m_watches)
        ::inotify_rm_watch(m_fd, wd); // fails harmlessly for one already gone
    m_watches.clear();
}

std::vector<TFileEvent> TFileWatch::Read(qsizetype maxBytes)
{
    std::vector<TFileEvent> events;
    if (m_fd < 0)
        return events;
    alignas(inotify_event) char buffer[64 * 1024];
    for (qsizetype total = 0; total < maxBytes;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n <= 0)
            break; // EAGAIN: nothing more queued
        total += n;
        for (ssize_t at = 0; at < n;) {
            const auto *e = reinterpret_cast<const inotify_event *>(buffer + at);
            events.push_back(
                {e->wd, e->mask, e->cookie, e->len ? QByteArray(e->name) : QByteArray()});
            at += ssize_t(sizeof(inotify_event) + e->len);
        }
    }
    return events;
}

void SortNames(QStringList &names)
{
    // The C locale's collation is plain code order; people expect more.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    std::vector<QCollatorSortKey> keys;
    keys.reserve(size_t(names.size()));
    for (const QString &n : names)
        keys.push_back(collator.sortKey(PathForDisplay(n)));
    std::vector<qsizetype> order(size_t(names.size()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](qsizetype a, qsizetype b) { return keys[a].compare(keys[b]) < 0; });
    QStringList sorted;
    sorted.reserve(names.size());
    for (qsizetype i : order)
        sorted.append(names[i]);
    names = std::move(sorted);
}
