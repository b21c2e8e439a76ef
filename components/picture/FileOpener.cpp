#include "FileOpener.h"

#include "PathText.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>

namespace {

std::atomic<int> calls{0};

QThreadPool &pool()
{
    static QThreadPool *threads = [] {
        auto *made = new QThreadPool;
        // Far more than healthy disks ever use at once: threads stuck on a
        // dead share are only parked, and the good files get threads of
        // their own.
        made->setMaxThreadCount(64);
        made->setExpiryTimeout(10000);
        return made;
    }();
    return *threads;
}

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
    struct stat info;
    if (handle->fd() < 0 || ::fstat(handle->fd(), &info) != 0) {
        opened.error = errno;
        return opened;
    }
    opened.identity = FileIdentityOfStat(info);
    opened.handle = std::move(handle);
    return opened;
}

// One call, answered to whoever still waits for it.
struct Call
{
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    bool late = false; // the GUI thread stopped waiting: deliver through the event loop
    OpenedFile result;
    QPointer<QObject> receiver;
    std::function<void(OpenedFile)> deliver;
};

void post(const std::shared_ptr<Call> &call)
{
    // Through the application, which outlives the receiver: the receiver may
    // go while the answer is on its way.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [call] {
            if (call->receiver)
                call->deliver(std::move(call->result));
        },
        Qt::QueuedConnection);
}

void start(const QString &path, const std::shared_ptr<Call> &call)
{
    ++calls;
    pool().start([name = PathToBytes(path), call] {
        OpenedFile opened = openNow(name);
        --calls;
        std::unique_lock lock(call->mutex);
        call->result = std::move(opened);
        call->done = true;
        if (call->late) {
            lock.unlock();
            post(call);
        } else {
            call->answered.notify_all();
        }
    });
}

} // namespace

namespace FileOpener {

void open(const QString &path, QObject *context, std::function<void(OpenedFile)> done)
{
    auto call = std::make_shared<Call>();
    call->late = true;
    call->receiver = context;
    call->deliver = std::move(done);
    start(path, call);
}

std::optional<OpenedFile> openWithin(const QString &path, int ms, QObject *context,
                                     std::function<void(OpenedFile)> late)
{
    auto call = std::make_shared<Call>();
    call->receiver = context;
    call->deliver = std::move(late);
    start(path, call);
    std::unique_lock lock(call->mutex);
    if (call->answered.wait_for(lock, std::chrono::milliseconds(ms), [&] { return call->done; }))
        return std::move(call->result);
    call->late = true;
    return std::nullopt;
}

int pending()
{
    return calls;
}

} // namespace FileOpener
