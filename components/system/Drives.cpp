/*
 * Builds the drive table (home, file-system root, then volumes mounted from block devices) and
 * turns drive-letter paths into plain absolute ones. The table is found lazily by Drives::Table;
 * once it exists, Drives::Rescan merges a new detection into it, started by the mount watcher in
 * DriveEvents or by a slow volume's late answer. The state sits in function-local statics without
 * a lock, so the table belongs to one thread; only the stat of each mount point runs elsewhere.
 * SetHome and SetMountTable change what the next detection reads, not a table already found.
 */
#include "Drives.h"

#include "CurrentDir.h"
#include "Exceptions.h"
#include "IoCall.h"
#include "PathText.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QSocketNotifier>
#include <fcntl.h>
#include <pwd.h>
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
        // "\040" is octal for 32, a blank: i += 3 and the loop's own step pass all four
        // characters. A backslash without three octal digits after it is copied as it stands.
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

// Keyed by the device each label link resolves to, so detectDrives must resolve a mount's device
// the same way before looking it up.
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

QList<MappedDrive> detectDrives()
{
    QList<MappedDrive> drives;
    char letter = 'C';
    auto add = [&](const QByteArray &root, const QString &label, bool answering) {
        // The first entry for a root wins. The mount table names "/" again, and a home of "/"
        // makes the root a duplicate, so neither uses up a second letter.
        for (const MappedDrive &d : drives)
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
                struct stat st = {};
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
        // One time budget for all volumes: were it 50 ms, a first volume that took 30 would leave
        // 20 for the second. At 0 left, a volume that is already Ready still counts as answering.
        const int left = int(qMax<qint64>(0, IoCall<bool>::StalledMs - waited.elapsed()));
        if (!v.isDirectory.Ready() && !v.isDirectory.Wait(left, left)) {
            static QSet<QByteArray> awaited; // a root's answer starts one look, not one a look
            if (!awaited.contains(v.mountPoint)) {
                awaited.insert(v.mountPoint);
                v.isDirectory.Then(QCoreApplication::instance(),
                                   [root = v.mountPoint](IoCall<bool>) {
                                       // Taken out before the rescan, so that the look it starts
                                       // can register for this root again.
                                       awaited.remove(root);
                                       Drives::Rescan();
                                   });
            }
            // Whether it is a directory is still unknown. Its call stays in rootCalls, and if the
            // answer is no, a later look leaves the drive out.
            add(v.mountPoint, v.label, false);
            continue;
        }
        calls.remove(v.mountPoint);
        if (v.isDirectory.Take())
            add(v.mountPoint, v.label, true);
    }
    return drives;
}

// Empty means not detected yet; a detection always yields at least the home.
QList<MappedDrive> &driveTable()
{
    static QList<MappedDrive> table;
    return table;
}

bool &driveTableFixed()
{
    static bool fixed = false;
    return fixed;
}

// Turns null when the application deletes its child, hence the test before each emit.
QPointer<DriveEvents> &driveEvents()
{
    static QPointer<DriveEvents> events;
    return events;
}

// Compares by position, so both lists must be in letter order. currentDir is left out, as Rescan
// carries it over unchanged.
bool sameDrives(const QList<MappedDrive> &a, const QList<MappedDrive> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].letter != b[i].letter || a[i].root != b[i].root || a[i].label != b[i].label ||
            a[i].answering != b[i].answering)
            return false;
    return true;
}

// Works on the text alone, without following links: "/home/u/../x//y/." gives "/home/x/y", and
// ".." at the top is dropped.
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
    // The slash test keeps "/media/ab" out of "/media/a". The index is valid, since a path that
    // starts with root but differs from it is longer. The root "/" ends in its own slash and needs
    // the case above.
    return path == root || (path.startsWith(root) && path.at(root.size()) == '/');
}
} // namespace

// Hands out the live table, so callers can change currentDir in place. SetTable and Rescan replace
// its contents: don't keep references or indexes to drives across them.
QList<MappedDrive> &Drives::Table()
{
    auto &table = driveTable();
    if (table.isEmpty())
        table = detectDrives();
    return table;
}

void Drives::SetTable(const QList<MappedDrive> &drives)
{
    driveTable() = drives;
    // A non-empty list blocks Rescan from then on; an empty one lifts that and leaves detection to
    // the next Table call.
    driveTableFixed() = !drives.isEmpty();
    if (driveEvents())
        emit driveEvents()->Changed();
}

void Drives::SetMountTable(const QByteArray &path)
{
    mountTablePath() = path;
}

void Drives::SetHome(const QByteArray &home)
{
    homeOverride() = home;
}

bool Drives::Rescan()
{
    if (driveTableFixed() || driveTable().isEmpty())
        return false; // nothing found yet: the first use reads the table anyway
    const QList<MappedDrive> old = driveTable();
    QList<MappedDrive> found = detectDrives();
    QList<MappedDrive> merged;
    QList<QChar> taken;
    // The letters detectDrives gave are ignored for known roots. With /media/a on E and /media/b
    // on F, unmounting a leaves b on F, though detection now says E; a volume mounted later gets
    // E.
    for (const MappedDrive &d : found)
        for (const MappedDrive &o : old)
            if (o.root == d.root) {
                merged.append({o.letter, d.root, d.label, o.currentDir, d.answering});
                taken.append(o.letter);
            }
    // A second pass, because every surviving drive must have claimed its letter before a new one
    // picks the lowest free.
    for (const MappedDrive &d : found) {
        if (std::any_of(old.begin(), old.end(),
                        [&](const MappedDrive &o) { return o.root == d.root; }))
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
              [](const MappedDrive &a, const MappedDrive &b) { return a.letter < b.letter; });
    if (sameDrives(merged, old))
        return false;
    // Stored before the signal, so that slots reading Table see the new drives.
    driveTable() = merged;
    if (driveEvents())
        emit driveEvents()->Changed();
    return true;
}

DriveEvents::DriveEvents(QObject *parent) : QObject(parent)
{
    // The kernel flags the mount table as an exceptional condition on every
    // mount and unmount (proc(5)); the open descriptor is all it takes.
    m_mountInfo = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    // Without the descriptor mounts go unnoticed, but Changed still comes from SetTable and from
    // other rescans.
    if (m_mountInfo < 0)
        return;
    auto *notifier = new QSocketNotifier(m_mountInfo, QSocketNotifier::Exception, this);
    connect(notifier, &QSocketNotifier::activated, this, [] { Drives::Rescan(); });
}

DriveEvents::~DriveEvents()
{
    delete findChild<QSocketNotifier *>(); // before its descriptor goes
    if (m_mountInfo >= 0)
        ::close(m_mountInfo);
}

// Watching starts with the first call, which needs the application object to exist already, as it
// becomes the parent.
DriveEvents *DriveEvents::Instance()
{
    auto &events = driveEvents();
    if (!events)
        events = new DriveEvents(QCoreApplication::instance());
    return events;
}

// Expects an absolute, normalized path, since roots are compared as text. With roots "/" and
// "/media/usb", "/media/usb/x" belongs to the second, the longer.
int Drives::IndexOf(const QByteArray &path)
{
    const auto &table = Table();
    int best = -1;
    for (int i = 0; i < table.size(); ++i)
        if (isUnder(path, table[i].root) &&
            (best < 0 || table[i].root.size() > table[best].root.size()))
            best = i;
    return best;
}

QByteArray Drives::Resolve(const QString &path)
{
    // "C:" alone means the drive's root, not its currentDir. "C:pics", with no separator after the
    // colon, is taken as an ordinary relative name.
    if (path.size() >= 2 && path[1] == u':' && path[0].isLetter() &&
        (path.size() == 2 || path[2] == u'\\' || path[2] == u'/')) {
        const QChar letter = path[0].toUpper();
        for (const MappedDrive &drive : Table()) {
            if (drive.letter != letter)
                continue;
            QString rest = path.mid(2);
            // Backslashes are turned only in drive paths; elsewhere they are valid characters of a
            // file name.
            rest.replace(u'\\', u'/');
            return normalize(drive.root + '/' + PathToBytes(rest));
        }
        throw EInOutError(QStringLiteral("Диск %1: не найден").arg(letter));
    }
    const QByteArray bytes = PathToBytes(path);
    if (bytes.startsWith('/'))
        return normalize(bytes);
    // An empty path gives the working directory itself; GetCurrentDir throws if that is
    // unavailable.
    return normalize(GetCurrentDir() + '/' + bytes);
}
