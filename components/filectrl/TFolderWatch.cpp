#include "TFolderWatch.h"

#include <QSocketNotifier>
#include <QTimer>
#include <sys/inotify.h>
#include <sys/stat.h>

namespace {
constexpr quint32 kSelfGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

QByteArray parentOf(const QByteArray &dir)
{
    const qsizetype slash = dir.lastIndexOf('/');
    return slash <= 0 ? QByteArrayLiteral("/") : dir.left(slash);
}
} // namespace

TFolderWatch::TFolderWatch(QObject *parent) : QObject(parent), m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &TFolderWatch::runRefresh);
    if (m_watch.Handle() >= 0) {
        m_notifier = new QSocketNotifier(m_watch.Handle(), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &TFolderWatch::readEvents);
    } else {
        qWarning("The shown folder cannot be watched: inotify is not available");
    }
}

TFolderWatch::~TFolderWatch()
{
    delete m_notifier; // before the descriptor it waits on
}

void TFolderWatch::Watch(const QByteArray &dir, const QByteArray &stopAt, quint32 extraMask)
{
    Stop();
    m_dir = dir;
    m_stopAt = stopAt;
    m_extraMask = extraMask;
    m_dirWatch = m_watch.Add(dir, IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                      IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | extraMask);
    // The shown folder removed or renamed shows in the folder above: its own
    // watch hears nothing while the working directory keeps it alive. A folder
    // further up going takes it along just as silently.
    for (QByteArray up = dir; up != stopAt && up != "/";) {
        up = parentOf(up);
        const int wd =
            m_watch.Add(up, IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
        if (wd >= 0)
            m_above.insert(wd);
    }
}

void TFolderWatch::Stop()
{
    ++m_generation;
    m_watch.RemoveAll();
    m_dirWatch = -1;
    m_above.clear();
    m_dir.clear();
    m_pending = false;
    m_timer->stop();
}

void TFolderWatch::readEvents()
{
    const quint64 generation = m_generation;
    const std::vector<TFileEvent> events = m_watch.Read();
    bool selfChanged = false;
    for (const TFileEvent &e : events) {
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
    struct stat st;
    if (::stat(m_dir.constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
        // Still there under its path (a volume gone from under it, or another
        // folder moved in): watch what the path names now and look again.
        Watch(m_dir, m_stopAt, m_extraMask);
        RequestRefresh();
    } else if (OnGone) {
        OnGone();
    }
}

void TFolderWatch::RequestRefresh()
{
    if (m_pending)
        return;
    m_pending = true;
    if (!m_busy)
        schedule();
}

void TFolderWatch::schedule()
{
    qint64 delay = QuietMs;
    if (m_lastRun.isValid())
        delay = qMax(delay, IntervalMs - m_lastRun.elapsed());
    m_timer->start(int(delay));
}

void TFolderWatch::runRefresh()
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

void TFolderWatch::RefreshDone()
{
    m_busy = false;
    if (m_pending)
        schedule();
}
