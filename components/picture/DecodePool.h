#pragma once
// Decodes pictures in worker processes of our own, so that a hostile file can
// neither hold up nor take down the viewer. Lives on the GUI thread. Each job
// hands a worker an already opened descriptor, never a path; pixels come back
// through memory both map. A worker is started on first need and kept, with
// one spare idle so that the next picture never waits for a start; a decode
// nobody wants any more is killed after a short grace, and one that crashes or
// runs out of its limits or of time ends as a DecoderFailed picture.

#include "PictureRequest.h"

#include <QObject>
#include <QTimer>
#include <map>
#include <memory>
#include <vector>

class DecodePool : public QObject
{
    Q_OBJECT
public:
    using Ticket = quint64;

    explicit DecodePool(QObject *parent = nullptr);
    ~DecodePool() override;

    // The one every browser area shares, made on first use.
    static DecodePool *shared();
    // The worker program; by default the one installed beside the program, else
    // the build tree's. Tests point it at a build with test hooks.
    static void setWorkerProgram(const QString &path);
    static QString workerProgram();

    // Starts the workers ahead of the first picture.
    void prepare();

    // A User job for the same version of a file, box, page and region as a job
    // already queued or running takes that job over instead of starting another
    // one; every ticket gets its answer as finished(). Prefetch jobs run only on
    // an otherwise idle worker.
    Ticket submit(const PictureRequest &request);
    // The frame after the last one of an animation (DecodedPicture's
    // animationSession); a Failure when the worker holding it has gone.
    Ticket nextFrame(quint64 session);
    // No answer to ticket arrives; a decode nobody waits for any more is killed
    // unless it ends within the grace.
    void cancel(Ticket ticket);

    void setGraceMs(int ms) { m_graceMs = ms; }
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }
    int timeoutMs() const { return m_timeoutMs; }

    struct Statistics
    {
        int workersStarted = 0;
        int workersKilled = 0; // overtaken beyond the grace, or out of time
        int workersLost = 0;   // crashed or killed by their own limits
        int decodesStarted = 0;
        int takenOver = 0;
    };
    const Statistics &statistics() const { return m_statistics; }
    QList<qint64> workerPids() const;
    int idleWorkers() const;

signals:
    void finished(quint64 ticket, const DecodedPicture &picture);

private:
    struct Job;
    struct Worker;

    Ticket answerAtOnce(const DecodedPicture &picture, quint64 serial);
    void dispatch();
    bool spawn();
    void start(Job *job, Worker *worker);
    void readReply(Worker *worker);
    bool readPicture(Worker *worker, const QByteArray &message, DecodedPicture *picture);
    void resume(Worker *worker);
    void reap(bool wait);
    void timedOut(Worker *worker);
    void finish(quint64 jobId, DecodedPicture picture, Worker *retire = nullptr);
    void removeWorker(Worker *worker, bool killed);
    Job *jobOf(Ticket ticket);

    std::map<quint64, std::unique_ptr<Job>> m_jobs;
    std::vector<std::unique_ptr<Worker>> m_workers;
    quint64 m_nextId = 0;
    int m_graceMs = 400;
    int m_timeoutMs = 30000;
    bool m_dispatching = false;
    QList<QPair<qint64, QString>> m_reaping; // killed workers and their temporary folders
    QTimer m_reaper;
    Statistics m_statistics;
};
