/*
 * Runs open() and fstat() inside an IoCall and hands back the descriptor, the file's identity or
 * an errno. Both entry points go through start(), which also counts the calls under way; they
 * differ only in whether the caller first waits a moment for the result.
 */
#include "FileOpener.h"

#include "IoCall.h"
#include "PathText.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

std::atomic<int> calls{0};

OpenedFile openNow(const QByteArray &name)
{
    OpenedFile opened;
    if (name.isEmpty()) {
        opened.error = ENOENT;
        return opened;
    }
    // Non-blocking, so that a FIFO handed over by mistake cannot hang anything.
    auto handle = std::make_shared<FileHandle>(
        ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat info = {};
    if (handle->fd() < 0 || ::fstat(handle->fd(), &info) != 0) {
        // Read before anything else can overwrite errno. The handle stays local, so the caller
        // gets a null one even when only fstat() failed.
        opened.error = errno;
        return opened;
    }
    opened.identity = FileIdentityOfStat(info);
    opened.handle = std::move(handle);
    return opened;
}

IoCall<OpenedFile> start(const QString &path)
{
    ++calls;
    return IoCall<OpenedFile>([name = PathToBytes(path)] {
        OpenedFile opened = openNow(name);
        // Counted down before the result is delivered, so pending() can be 0 while a callback is
        // still to run.
        --calls;
        return opened;
    });
}

} // namespace

namespace FileOpener {

void open(const QString &path, QObject *context, std::function<void(OpenedFile)> done)
{
    start(path).Then(context,
                     [done = std::move(done)](IoCall<OpenedFile> call) { done(call.Take()); });
}

std::optional<OpenedFile> openWithin(const QString &path, QObject *context,
                                     std::function<void(OpenedFile)> late)
{
    IoCall<OpenedFile> call = start(path);
    if (call.Wait())
        return call.Take();
    call.Then(context, [late = std::move(late)](IoCall<OpenedFile> call) { late(call.Take()); });
    return std::nullopt;
}

int pending()
{
    return calls;
}

} // namespace FileOpener
