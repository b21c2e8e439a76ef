#pragma once
// One decoding process, as the viewer sees it: started with a socket and
// shared memory of its own, handed one job at a time with the file's
// descriptor, read back through the shared memory, paused, resumed, killed and
// reaped. What goes to which worker is the DecodePool's business.

#include "PictureWire.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <sys/types.h>

class QSocketNotifier;

class DecodeWorker : public QObject
{
    Q_OBJECT
public:
    enum class Loss
    {
        Ended,     // crashed, killed by its own limits or from outside
        Untrusted, // said something no worker of ours says
        OutOfTime, // its deadline ran out (or the grace of an unwanted job)
    };

    // Starts program; null when it cannot be started. A background worker
    // runs at a lower priority for good (a process may not raise its priority
    // again): it decodes ahead and gives way to the window and to the decodes
    // the user waits for.
    static std::unique_ptr<DecodeWorker> spawn(const QString &program, bool background = false);
    bool isBackground() const { return m_background; }
    // Killed at once if still running; its remains are reaped in the background.
    ~DecodeWorker() override;
    // The same, leaving the object to be deleted later.
    void terminate();

    qint64 pid() const { return m_pid; }
    // Hands over a job (fd may be -1); the answer comes as answered() or, if
    // the process fails, as lost(). The deadline runs from here.
    void send(PictureWire::Command command, quint64 job, const PictureRequest &request, int fd,
              int deadlineMs);
    quint64 job() const { return m_job; }
    bool isBusy() const { return m_job != 0; }
    // Starts the deadline anew (stopped while paused).
    void setDeadline(int ms);

    // A job nobody waits for is stopped, so that it leaves the processor to the
    // one wanted, until it gets its grace.
    void pause();
    void resume();
    bool isPaused() const { return m_paused; }

    // The animation whose next frames this process holds (its Decode job's
    // id), 0 for none; the next animation it decodes takes its place.
    quint64 animationSession() const { return m_animationSession; }
    void setAnimationSession(quint64 session) { m_animationSession = session; }

    // Whether the process, having ended, was killed by a signal that nothing
    // of its own sends (SIGKILL, SIGTERM and the like): the kernel's
    // out-of-memory killer, or someone else. Waits a moment for the end to be
    // known.
    bool killedFromOutside() const;
    // Whether the process waits for a disk (a read or a page fault that the
    // file's server does not answer) rather than decoding.
    bool waitsForDisk() const;

    // Folders of workers killed before they could remove them.
    static void removeStaleTempDirs();
    // Waits for every killed worker to end and removes its folder.
    static void reapAll();

    // What workers may write to the viewer's standard error: per decode, and
    // in all for a minute.
    static constexpr qsizetype LogBytesPerDecode = 4096;
    static constexpr qsizetype LogBytesPerMinute = 16384;

signals:
    void answered(quint64 job, const DecodedPicture &picture);
    // Before the answer, the rows decoded so far: [0, rows) of picture.image,
    // the rest not yet meaningful. The image's pixels are the worker object's
    // own and grow in place: keep the image as long as wanted, but draw only
    // the rows told.
    void progressed(quint64 job, const DecodedPicture &picture, int rows);
    // The process has failed and takes no further job.
    void lost(DecodeWorker::Loss why);

private:
    DecodeWorker() = default;
    void readReply();
    void readLog();
    void flushLog();
    bool readPicture(const QByteArray &message, DecodedPicture *picture);
    bool readBands(const PictureWire::Reply &reply);
    bool mapShared(quint64 end);
    void fail(Loss why);

    pid_t m_pid = -1;
    int m_socket = -1;
    int m_memfd = -1;
    const uchar *m_map = nullptr;
    size_t m_mapped = 0;
    QSocketNotifier *m_notifier = nullptr;
    // The process's standard error: kept within bounds, repeats folded, and
    // written out after each job instead of flooding the session's log.
    int m_log = -1;
    QSocketNotifier *m_logNotifier = nullptr;
    QByteArray m_logLine; // a line not yet ended
    QByteArray m_logKept; // this job's lines, within the bound
    QByteArray m_lastLine;
    qint64 m_repeats = 0;    // of m_lastLine, not yet said
    qint64 m_logDropped = 0; // lines beyond the bound
    QTimer m_deadline;
    QTimer m_sharedIdle; // from the last answer: the shared memory goes
    QString m_tempDir;
    quint64 m_job = 0;
    quint64 m_animationSession = 0;
    // The picture of the job handed over in bands so far.
    DecodedPicture m_bands;
    int m_bandRows = 0;
    bool m_paused = false;
    bool m_failed = false;
    bool m_background = false;
};
