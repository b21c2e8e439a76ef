/*
 * Moves a file into a trash folder on its own device by renaming it, and renames it back on
 * request. Move finds the folder through TrashFor, reserves a free name by creating the
 * .trashinfo, then renames; if the rename fails, that .trashinfo is removed again. Restore runs
 * the other way: the rename first, the .trashinfo last. Where trashes and devices are is asked of
 * one process-wide locator, which is copied or replaced under a mutex. Failures reach the caller
 * as EInOutError with a message for the user.
 */
#include "Trash.h"

#include "Exceptions.h"
#include "PathText.h"

#include <QDateTime>
#include <QMutex>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QMutex &locatorLock()
{
    static QMutex lock;
    return lock;
}

// Set to the system's locator on first use. Call it with locatorLock() held, as both locator() and
// SetLocator do.
Trash::Locator &currentLocator()
{
    static Trash::Locator locator = Trash::SystemLocator();
    return locator;
}

// Hands out a copy, so the lock is released before the locator's functions run and touch the disk.
Trash::Locator locator()
{
    const QMutexLocker guard(&locatorLock());
    return currentLocator();
}

QString shown(const QByteArray &path)
{
    return PathForDisplay(PathFromBytes(path));
}

QString nameOf(const QByteArray &path)
{
    return shown(path.mid(path.lastIndexOf('/') + 1));
}

// "/home/u/a.txt" gives "/home/u"; "/a.txt", a bare name and "/" itself all give "/".
QByteArray parentOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

// A folder of the trash: made for the user alone when missing; never one
// that is a link or another's.
bool ensureFolder(const QByteArray &path)
{
    // A folder that already exists goes through the same check as a new one. lstat does not follow
    // a link, so a link to a folder fails S_ISDIR.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st = {};
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

bool ensureTrash(const QByteArray &trash)
{
    // The outer folder comes first, because mkdir makes one level at a time.
    return ensureFolder(trash) && ensureFolder(trash + "/files") && ensureFolder(trash + "/info");
}

// For user 1000 and top /mnt/usb this tries /mnt/usb/.Trash/1000, then /mnt/usb/.Trash-1000. Empty
// when neither can be used.
QByteArray topDirectoryTrash(const QByteArray &top)
{
    const QByteArray uid = QByteArray::number(::getuid());
    // An administrator's shared $topdir/.Trash: sticky, a real folder.
    const QByteArray shared = top + "/.Trash";
    struct stat st = {};
    // The sticky bit keeps users from renaming or removing each other's entries in the shared
    // folder. If the user's own folder cannot be made inside it, the search goes on below.
    if (::lstat(shared.constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) &&
        ensureTrash(shared + '/' + uid))
        return shared + '/' + uid;
    const QByteArray own = top + "/.Trash-" + uid;
    if (ensureTrash(own))
        return own;
    return {};
}

// The Path key: relative to the top directory for a device's trash, so
// that the disk's trash still holds where its files were when it is
// mounted elsewhere; absolute for the user's own.
QByteArray infoText(const QByteArray &original, const QByteArray &top)
{
    QByteArray path = original;
    // With top /mnt/usb, /mnt/usb/docs/a b.txt is written as docs/a%20b.txt. The added slash keeps
    // /mnt/usb2 from counting as part of /mnt/usb.
    if (!top.isEmpty() && top != "/" && original.startsWith(top + '/'))
        path = original.mid(top.size() + 1);
    // Percent-encoding leaves the slashes but covers a line break in a name, which would otherwise
    // end the Path line early. The date is local time.
    return "[Trash Info]\nPath=" + path.toPercentEncoding("/") + "\nDeletionDate=" +
           QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1() +
           '\n';
}

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than offered, so the loop continues from what was accepted; a
        // call interrupted by a signal is repeated.
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// A name in the trash no other file there has: name, name.2.ext, name.3.ext...
// reserved by creating its .trashinfo.
QByteArray reserveName(const QByteArray &trash, const QByteArray &name, const QByteArray &info,
                       int *error)
{
    QByteArray base = name, extension;
    // The number goes before the last extension: "a.txt" becomes "a.2.txt". A dot in first place
    // does not start an extension, so ".bashrc" becomes ".bashrc.2".
    if (const qsizetype dot = name.lastIndexOf('.'); dot > 0) {
        base = name.left(dot);
        extension = name.mid(dot);
    }
    // Room for ".trashinfo" and a number within a file name's limit.
    if (base.size() + extension.size() > NAME_MAX - 20)
        base.truncate(qMax(1, NAME_MAX - 20 - int(extension.size())));
    for (int n = 1; n < 10000; ++n) {
        // The first try is the name unchanged, unless it was shortened above; a shortened name is
        // numbered from the start, as base.1.ext.
        const QByteArray candidate = n == 1 && base.size() + extension.size() == name.size()
                                         ? name
                                         : base + '.' + QByteArray::number(n) + extension;
        struct stat st = {};
        // The later rename would silently replace such a file, so its name counts as taken.
        if (::lstat((trash + "/files/" + candidate).constData(), &st) == 0)
            continue; // a stray file without its info
        const QByteArray infoPath = trash + "/info/" + candidate + ".trashinfo";
        // O_EXCL makes the check and the creation one step: of two processes after the same name
        // one gets it, and the other sees EEXIST and tries the next number.
        const int fd = ::open(infoPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            *error = errno;
            return {};
        }
        // The record is flushed to disk before the caller moves the file. errno is saved at once
        // because close may change it; its value means something only when an empty name is
        // returned.
        const bool written = writeAll(fd, info) && ::fsync(fd) == 0;
        *error = errno;
        ::close(fd);
        // A half-written record is removed, which also frees the name.
        if (!written) {
            ::unlink(infoPath.constData());
            return {};
        }
        return candidate;
    }
    *error = EEXIST;
    return {};
}

[[noreturn]] void notMoved(const QByteArray &path, int error)
{
    const QString name = nameOf(path);
    switch (error) {
    case ENOENT:
        throw EInOutError(QStringLiteral("Файл «%1» не удалён: его уже нет на месте.").arg(name));
    case EROFS:
        throw EInOutError(QStringLiteral("Файл «%1» не удалён: диск, на котором он лежит, "
                                         "доступен только для чтения.")
                              .arg(name));
    // Taking a file out of a folder needs write permission on the folder rather than on the file,
    // so the message names the folder.
    case EACCES:
    case EPERM:
        throw EInOutError(QStringLiteral("Файл «%1» не удалён: папка «%2» доступна только для "
                                         "чтения, убирать из неё файлы нельзя.")
                              .arg(name, shown(parentOf(path))));
    default:
        throw EInOutError(QStringLiteral("Файл «%1» не удалён: переместить его в корзину не "
                                         "удалось (%2).")
                              .arg(name, QString::fromLocal8Bit(::strerror(error))));
    }
}

} // namespace

Trash::Locator Trash::SystemLocator()
{
    Locator system;
    system.homeTrash = [] {
        // A relative XDG_DATA_HOME is ignored just like an unset one.
        QByteArray data = qgetenv("XDG_DATA_HOME");
        if (data.isEmpty() || !data.startsWith('/'))
            data = qgetenv("HOME") + "/.local/share";
        return data + "/Trash";
    };
    system.device = [](const QByteArray &path) -> qint64 {
        struct stat st = {};
        // On failure errno stays as lstat left it; Move reads it to choose the message.
        return ::lstat(path.constData(), &st) == 0 ? qint64(st.st_dev) : -1;
    };
    system.topDirectory = [](const QByteArray &path) {
        // Up the folders while they are on the same device.
        struct stat st = {};
        // The parent is resolved, not the path itself: when the path is a link, the link is what
        // gets moved. With links resolved, cutting off the last name gives the true parent.
        // realpath allocates the result, hence the free.
        char *real = ::realpath(parentOf(path).constData(), nullptr);
        if (!real)
            return QByteArray();
        QByteArray folder(real);
        std::free(real);
        if (::stat(folder.constData(), &st) != 0)
            return QByteArray();
        const dev_t device = st.st_dev;
        // From /mnt/usb/docs the climb stops at /mnt/usb when /mnt is on another device. The test
        // for "/" ends the loop, since parentOf("/") is "/" again.
        while (folder != "/") {
            const QByteArray up = parentOf(folder);
            if (::stat(up.constData(), &st) != 0 || st.st_dev != device)
                break;
            folder = up;
        }
        return folder;
    };
    return system;
}

void Trash::SetLocator(Locator locator)
{
    const QMutexLocker guard(&locatorLock());
    // homeTrash alone decides whether the locator counts as empty. One that sets it must set
    // device and topDirectory too, as they are called unchecked.
    currentLocator() = locator.homeTrash ? std::move(locator) : SystemLocator();
}

QByteArray Trash::TrashFor(const QByteArray &path)
{
    const Locator where = locator();
    const qint64 device = where.device(path);
    if (device < 0)
        return {};
    // The user's own trash takes the files of its device; it is made where
    // it is missing, its parent folders too.
    const QByteArray home = where.homeTrash();
    const QByteArray homeParent = parentOf(home);
    // For /home/u/.local/share this tries /home, /home/u and /home/u/.local, and the call after
    // the loop makes the last level. Results are ignored: existing folders just fail with EEXIST,
    // and a parent still missing fails the device check below.
    for (qsizetype slash = homeParent.indexOf('/', 1); slash > 0;
         slash = homeParent.indexOf('/', slash + 1))
        ::mkdir(homeParent.left(slash).constData(), 0700);
    ::mkdir(homeParent.constData(), 0700);
    // A rename cannot cross devices, so the home trash serves only files of its own device. The
    // parent is compared because the trash itself may not exist yet.
    if (where.device(homeParent) == device && ensureTrash(home))
        return home;
    const QByteArray top = where.topDirectory(path);
    if (top.isEmpty())
        return {};
    return topDirectoryTrash(top);
}

TrashedFile Trash::Move(const QByteArray &path)
{
    if (!path.startsWith('/'))
        throw EInOutError(QStringLiteral("Файл «%1» не удалён: путь не полный.").arg(shown(path)));
    const Locator where = locator();
    // A replaced locator may return -1 without setting errno; that is reported as a missing file.
    if (where.device(path) < 0)
        notMoved(path, errno == 0 ? ENOENT : errno);
    const QByteArray trash = TrashFor(path);
    if (trash.isEmpty())
        throw EInOutError(QStringLiteral("Файл «%1» не удалён: у диска, на котором он лежит, нет "
                                         "корзины, а безвозвратно программа файлы не удаляет.")
                              .arg(nameOf(path)));
    // An empty top makes infoText keep the absolute path, as the user's own trash requires.
    const QByteArray top = trash == where.homeTrash() ? QByteArray() : where.topDirectory(path);
    int error = 0;
    const QByteArray name =
        reserveName(trash, path.mid(path.lastIndexOf('/') + 1), infoText(path, top), &error);
    if (name.isEmpty())
        throw EInOutError(QStringLiteral("Файл «%1» не удалён: в корзину нельзя записать (%2).")
                              .arg(nameOf(path), QString::fromLocal8Bit(::strerror(error))));
    TrashedFile trashed{path, trash, name};
    if (::rename(path.constData(), trashed.filesPath().constData()) != 0) {
        // Saved before unlink can change it. The unlink gives back the reserved name, so no record
        // is left for a file that stayed in place.
        error = errno;
        ::unlink(trashed.infoPath().constData());
        // Equal device numbers do not rule this out: rename also refuses to cross between two
        // mounts of the same file system.
        if (error == EXDEV)
            throw EInOutError(QStringLiteral("Файл «%1» не удалён: у диска, на котором он лежит, "
                                             "нет корзины, а безвозвратно программа файлы не "
                                             "удаляет.")
                                  .arg(nameOf(path)));
        notMoved(path, error);
    }
    return trashed;
}

// The .trashinfo is removed only after the file is back, so a failed attempt leaves both in the
// trash and can be repeated.
void Trash::Restore(const TrashedFile &file)
{
    const QString name = nameOf(file.original);
    struct stat st = {};
    if (::lstat(file.filesPath().constData(), &st) != 0)
        throw EInOutError(
            QStringLiteral("Файл «%1» не возвращён: в корзине его больше нет.").arg(name));
    // Never over another file that took the name meanwhile.
    if (::renameat2(AT_FDCWD, file.filesPath().constData(), AT_FDCWD, file.original.constData(),
                    RENAME_NOREPLACE) != 0) {
        int error = errno;
        if (error == EINVAL) {
            // A file system without the flag: the name is checked first.
            if (::lstat(file.original.constData(), &st) == 0)
                error = EEXIST;
            else if (::rename(file.filesPath().constData(), file.original.constData()) == 0)
                error = 0;
            else
                error = errno;
        }
        switch (error) {
        // Reached when the plain rename above succeeded.
        case 0:
            break;
        case EEXIST:
            throw EInOutError(QStringLiteral("Файл «%1» не возвращён: в папке «%2» уже есть файл с "
                                             "таким именем.")
                                  .arg(name, shown(parentOf(file.original))));
        // The file was just seen in the trash, so what is missing is taken to be the destination
        // folder.
        case ENOENT:
            throw EInOutError(QStringLiteral("Файл «%1» не возвращён: папки «%2» больше нет.")
                                  .arg(name, shown(parentOf(file.original))));
        case EACCES:
        case EPERM:
        case EROFS:
            throw EInOutError(QStringLiteral("Файл «%1» не возвращён: в папку «%2» нельзя "
                                             "записывать.")
                                  .arg(name, shown(parentOf(file.original))));
        default:
            throw EInOutError(QStringLiteral("Файл «%1» не возвращён (%2).")
                                  .arg(name, QString::fromLocal8Bit(::strerror(error))));
        }
    }
    ::unlink(file.infoPath().constData());
}
