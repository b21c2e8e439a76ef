#pragma once
// Decodes pictures in worker processes of our own (DecodeWorker), so that a
// hostile file can neither hold up nor take down the viewer, and a disk that
// does not answer never holds up the GUI thread: files are opened on threads of
// their own (FileOpener). This is the scheduler: it takes requests, joins the
// same decode asked twice, gives workers their jobs, what the user waits for
// first, and keeps one spare worker idle so that the next picture never waits
// for a start. A decode nobody wants any more is paused, then killed after a
// short grace; one that crashes or runs out of its limits or of time ends as a
// DecoderFailed picture, or NoAnswer when its disk never answered. One whose
// worker is killed from outside is tried once more, then ends as
// KilledFromOutside.

#include "DecodeWorker.h"
#include "PictureReply.h"
#include "PictureRequest.h"

#include <QObject>
#include <map>
#include <memory>
#include <vector>

struct OpenedFile;

class DecodePool : public QObject
{
    Q_OBJECT
public:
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

    // Decodes the file request.path names, opened off the GUI thread. A User
    // job for the same version of a file, box, page and region as a job already
    // queued or running takes that job over instead of starting another one.
    // Prefetch jobs run only on an otherwise idle worker.
    std::unique_ptr<PictureReply> submit(const PictureRequest &request);
    // The same for a file already opened (see FileOpener).
    std::unique_ptr<PictureReply> submit(const PictureRequest &request, const OpenedFile &file);
    // The frame after the last one of an animation (DecodedPicture's
    // animationSession), within memoryLimit; a Failure when the worker
    // holding it has gone.
    std::unique_ptr<PictureReply> nextFrame(quint64 session,
                                            qint64 memoryLimit = DefaultPictureMemoryLimit);
    // What the file at path says about itself (the answer's facts), read by a
    // worker as a decode is, never here: its header and EXIF/XMP are the
    // user's file talking. Asked for by the user, so at User priority.
    std::unique_ptr<PictureReply> readFacts(const QString &path);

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
    QList<qint64> busyWorkerPids() const;
    int idleWorkers() const;

signals:
    // A job was asked for (request.path still set): what is asked, in order.
    void jobAsked(const PictureRequest &request);

private:
    struct Job;
    using JobId = quint64;

    std::unique_ptr<PictureReply> newReply(const PictureRequest &request);
    void answerLater(PictureReply *reply, const DecodedPicture &picture);
    Job *addJob(const PictureRequest &request, PictureReply *reply);
    // A job of command for the file request.path names, once it is open.
    std::unique_ptr<PictureReply> submitOpening(PictureWire::Command command,
                                                const PictureRequest &request);
    // Ends a job that never reached a worker (its file could not be opened,
    // its animation's worker has gone, no worker could start): its replies
    // get picture, after the caller has gone on.
    void endUnstarted(Job *job, const DecodedPicture &picture);
    void opened(JobId id, const OpenedFile &file);
    bool joinRunning(Job *job);
    void cancel(PictureReply *reply);

    void dispatch();
    std::vector<Job *> queuedJobs() const;
    bool startJob(Job *job);
    bool userRuns() const;
    bool prefetchRuns() const;
    void giveGrace(bool userWaits);
    bool spawnWorker(bool background = false);

    void answered(DecodeWorker *worker, JobId id, DecodedPicture picture);
    void progressed(DecodeWorker *worker, JobId id, DecodedPicture picture, int rows);
    void workerLost(DecodeWorker *worker, DecodeWorker::Loss loss);
    void finish(JobId id, DecodedPicture picture);
    void removeWorker(DecodeWorker *worker);
    DecodeWorker *idleWorker(bool takeAnimation, bool background = false) const;
    int idleForeground() const;
    int foregroundWorkers() const;
    Job *jobOf(DecodeWorker *worker) const;

    std::map<JobId, std::unique_ptr<Job>> m_jobs; // in the order asked
    std::vector<std::unique_ptr<DecodeWorker>> m_workers;
    bool m_staleSwept = false; // other programs' leftover folders
    JobId m_nextId = 0;
    int m_graceMs = 400;
    int m_timeoutMs = 30000;
    Statistics m_statistics;
};
