#pragma once
// Watches the directory a file control shows: its entries coming, going, being
// renamed or written, and the directory itself (or one above it) going away.
// Entry events are handed on as they come; the refreshes they call for are
// paced, so that a storm of thousands of changes costs a few refreshes a second.

#include "FileSystem.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <functional>

class QSocketNotifier;
class QTimer;

class TFolderWatch : public QObject
{
    Q_OBJECT
public:
    // The first change waits a short quiet spell; a stream of them refreshes at
    // most once an interval.
    static constexpr int QuietMs = 40;
    static constexpr int IntervalMs = 250;

    explicit TFolderWatch(QObject *parent = nullptr);
    ~TFolderWatch() override;

    // Watches dir's entries (with extraMask added, e.g. IN_CLOSE_WRITE), and dir
    // and each directory above it up to stopAt for being removed or renamed
    // (stopAt = dir: only the entries matter).
    void Watch(const QByteArray &dir, const QByteArray &stopAt, quint32 extraMask = 0);
    void Stop();
    const QByteArray &Directory() const { return m_dir; }

    // Asks for OnRefresh, paced; the owner calls RefreshDone once a refresh is
    // over (it may finish later, on another thread), and no second one starts before.
    void RequestRefresh();
    void RefreshDone();

    std::function<void(const TFileEvent &)> OnEntry;
    std::function<void()> OnRefresh;
    // The directory no longer exists under its path.
    std::function<void()> OnGone;

private:
    void readEvents();
    void schedule();
    void runRefresh();

    TFileWatch m_watch;
    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_timer;
    QByteArray m_dir;
    QByteArray m_stopAt;
    quint32 m_extraMask = 0;
    int m_dirWatch = -1;
    QSet<int> m_above; // the folders above, watched for the shown one going
    quint64 m_generation = 0;
    bool m_pending = false;
    bool m_busy = false;
    QElapsedTimer m_lastRun;
};
