#include "FolderWatch.h"

#include "IoCall.h"

#include <QSocketNotifier>
#include <QTimer>
#include <sys/inotify.h>
#include <sys/stat.h>

namespace {
constexpr quint32 kSelfGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

} // namespace

FolderWatch::FolderWatch(QObject *parent) : QObject(parent), m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &FolderWatch::runRefresh);
}

FolderWatch::~FolderWatch()
{
    releaseWatch();
}

FolderWatch::PreparedPtr FolderWatch::Prepare(const QByteArray &dir, const QByteArray &stopAt,
                                              quint32 extraMask, qint64 stamp)
{
    // An inotify instance of its own: dropped whole when the folder is left
    // before the watch is taken over, and nothing it hears meanwhile is lost.
    auto prepared = std::make_shared<Prepared>();
    prepared->watch = std::make_shared<FileWatch>();
    prepared->dir = dir;
    prepared->stopAt = stopAt;
    prepared->extraMask = extraMask;
    FileWatch &watch = *prepared->watch;
    prepared->dirWatch = watch.Add(dir, IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                            IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | extraMask);
    // The shown folder removed or renamed shows in the folder above: its own
    // watch hears nothing while the working directory keeps it alive. A folder
    // further up going takes it along just as silently.
    for (QByteArray up = dir; up != stopAt && up != "/";) {
        up = ParentDir(up);
        const int wd =
            watch.Add(up, IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
        if (wd >= 0)
            prepared->above.insert(wd);
    }
    prepared->unchanged = UnchangedSince(dir, stamp);
    return prepared;
}

void FolderWatch::Adopt(PreparedPtr prepared)
{
    Stop();
    m_dir = prepared->dir;
    m_stopAt = prepared->stopAt;
    m_extraMask = prepared->extraMask;
    m_watch = prepared->watch;
    m_dirWatch = prepared->dirWatch;
    m_above = prepared->above;
    if (m_watch->Handle() >= 0) {
        m_notifier = new QSocketNotifier(m_watch->Handle(), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &FolderWatch::readEvents);
    } else {
        static bool told = false;
        if (!std::exchange(told, true))
            qWarning("The shown folder cannot be watched: inotify is not available");
    }
    if (!prepared->unchanged)
        RequestRefresh();
}

void FolderWatch::Watch(const QByteArray &dir, const QByteArray &stopAt, quint32 extraMask)
{
    Stop();
    m_dir = dir;
    m_stopAt = stopAt;
    m_extraMask = extraMask;
    const quint64 generation = m_generation;
    IoCall<PreparedPtr> call([=] { return Prepare(dir, stopAt, extraMask, -1); });
    call.Then(this, [this, generation](IoCall<PreparedPtr> done) {
        if (generation == m_generation)
            Adopt(done.Take());
    });
}

void FolderWatch::releaseWatch()
{
    if (m_notifier) {
        // Off before its descriptor goes; it may be telling of events right now.
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    if (!m_watch)
        return;
    // Closing an instance waits for the kernel to let go of its marks: not
    // on this thread.
    IoCall<bool>([watch = std::exchange(m_watch, {})]() mutable {
        watch.reset();
        return true;
    });
}

void FolderWatch::Stop()
{
    ++m_generation;
    releaseWatch();
    m_dirWatch = -1;
    m_above.clear();
    m_dir.clear();
    m_pending = false;
    m_timer->stop();
}

void FolderWatch::readEvents()
{
    const quint64 generation = m_generation;
    const std::vector<FileEvent> events = m_watch->Read();
    bool selfChanged = false;
    for (const FileEvent &e : events) {
        const bool above = m_above.contains(e.watch);
        if (e.mask & IN_Q_OVERFLOW) {
            RequestRefresh(); // events were lost: anything may have changed
        } else if (e.watch != m_dirWatch && !above) {
            continue; // a watch already given up
        } else if ((e.mask & kSelfGone) || (above && (e.mask & IN_ISDIR))) {
            selfChanged = true;
        } else if (e.watch == m_dirWatch && !e.name.isEmpty() && OnEntry) {
            OnEntry(e);
            if (generation != m_generation)
                return; // the owner moved on; the rest concern the old folder
        }
    }
    if (!selfChanged || m_dir.isEmpty())
        return;
    IoCall<bool> still([dir = m_dir] {
        struct stat st = {};
        return ::stat(dir.constData(), &st) == 0 && S_ISDIR(st.st_mode);
    });
    still.Then(this, [this, generation](IoCall<bool> done) {
        if (generation != m_generation)
            return;
        if (done.Take()) {
            // Still there under its path (a volume gone from under it, or
            // another folder moved in): watch what the path names now and
            // look again.
            Watch(m_dir, m_stopAt, m_extraMask);
        } else if (OnGone) {
            OnGone();
        }
    });
}

void FolderWatch::RequestRefresh()
{
    if (m_pending)
        return;
    m_pending = true;
    if (!m_busy)
        schedule();
}

void FolderWatch::schedule()
{
    qint64 delay = QuietMs;
    if (m_lastRun.isValid())
        delay = qMax(delay, IntervalMs - m_lastRun.elapsed());
    m_timer->start(int(delay));
}

void FolderWatch::runRefresh()
{
    if (!m_pending || m_busy)
        return;
    m_pending = false;
    m_busy = true;
    m_lastRun.start();
    if (OnRefresh)
        OnRefresh();
    else
        RefreshDone();
}

void FolderWatch::RefreshDone()
{
    m_busy = false;
    if (m_pending)
        schedule();
}
