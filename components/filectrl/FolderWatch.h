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
#include <memory>

class QSocketNotifier;
class QTimer;

class FolderWatch : public QObject
{
    Q_OBJECT
public:
    // The first change waits a short quiet spell; a stream of them refreshes at
    // most once an interval.
    static constexpr int QuietMs = 40;
    static constexpr int IntervalMs = 250;

    // Watches made on an I/O thread beside the reading of the folder: adding a
    // watch looks the path up, which a disk that stopped answering hangs.
    struct Prepared
    {
        std::shared_ptr<FileWatch> watch;
        int dirWatch = -1;
        QSet<int> above;
        QByteArray dir;
        QByteArray stopAt;
        quint32 extraMask = 0;
        bool unchanged = false; // nothing came or went since the stamp
    };
    using PreparedPtr = std::shared_ptr<const Prepared>;

    explicit FolderWatch(QObject *parent = nullptr);
    ~FolderWatch() override;

    // Watches dir's entries (with extraMask added, e.g. IN_CLOSE_WRITE), and dir
    // and each directory above it up to stopAt for being removed or renamed
    // (stopAt = dir: only the entries matter). Safe on any thread; stamp is
    // the DirectoryStamp read before the entries were (-1: none).
    static PreparedPtr Prepare(const QByteArray &dir, const QByteArray &stopAt, quint32 extraMask,
                               qint64 stamp);
    // Takes over prepared watches; what came between the stamp and the watch
    // is refreshed at once.
    void Adopt(PreparedPtr prepared);
    // Prepares the watches on an I/O thread and adopts them when they come;
    // Directory() names dir at once.
    void Watch(const QByteArray &dir, const QByteArray &stopAt, quint32 extraMask = 0);
    void Stop();
    const QByteArray &Directory() const { return m_dir; }

    // Asks for OnRefresh, paced; the owner calls RefreshDone once a refresh is
    // over (it may finish later, on another thread), and no second one starts before.
    void RequestRefresh();
    void RefreshDone();

    std::function<void(const FileEvent &)> OnEntry;
    std::function<void()> OnRefresh;
    // The directory no longer exists under its path.
    std::function<void()> OnGone;

private:
    void readEvents();
    void schedule();
    void runRefresh();
    void releaseWatch();

    std::shared_ptr<FileWatch> m_watch;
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
