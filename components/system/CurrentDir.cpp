#include "CurrentDir.h"

#include "Exceptions.h"
#include "FileHandle.h"
#include "FileSystem.h"
#include "IoCall.h"
#include "PathText.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <unistd.h>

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
