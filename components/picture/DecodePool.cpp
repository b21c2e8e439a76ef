#include "DecodePool.h"

#include "FileOpener.h"
#include "InstalledPath.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <utility>

namespace {

// Up to two decoding, one finishing its grace; the spare is among them.
constexpr int MaxWorkers = 3;
// Prefetch runs in a worker of its own at a lower priority, fixed at its
// start since a process may lower its priority but not raise it again. A
// prefetch the user comes to wait for keeps that worker: at most one runs,
// and nothing else of the pool while the user waits for it, so it has a
// processor to itself and gives way only to the window.
constexpr int MaxBackgroundWorkers = 1;

QString &workerProgramOverride()
{
    static QString path;
    return path;
}

DecodedPicture decoderFailed()
{
    return DecodedPicture::failed(PictureFailure::DecoderFailed);
}

} // namespace

struct DecodePool::Job
{
    enum class State
    {
        Opening, // its file is being opened off the GUI thread
        Queued,  // waits for a worker
        Running, // on a worker; with no reply left it is unwanted (paused or in its grace)
    };
    JobId id = 0;
    State state = State::Opening;
    PictureWire::Command command = PictureWire::Command::Decode;
    PictureRequest request;
    std::shared_ptr<FileHandle> file;
    FileIdentity identity;
    QList<PictureReply *> replies; // who waits for it
    DecodeWorker *worker = nullptr;
    bool retried = false; // once, after its worker was killed from outside

    bool sameDecode(const Job &other) const
    {
        const PictureRequest &a = request, &b = other.request;
        return command == PictureWire::Command::Decode &&
               other.command == PictureWire::Command::Decode && !identity.isNull() &&
               identity == other.identity && a.box == b.box && a.page == b.page &&
               a.region == b.region && a.scale == b.scale && a.memoryLimit == b.memoryLimit &&
               // A picture seen in passing may be larger than the fit asked at rest.
               (a.coarse || !b.coarse);
    }
};

DecodePool::DecodePool(QObject *parent) : QObject(parent) {}

DecodePool::~DecodePool()
{
    m_workers.clear();
    m_jobs.clear();
    DecodeWorker::reapAll();
}

DecodePool *DecodePool::shared()
{
    static QPointer<DecodePool> pool;
    if (!pool)
        pool = new DecodePool(QCoreApplication::instance());
    return pool;
}

void DecodePool::setWorkerProgram(const QString &path)
{
    workerProgramOverride() = path;
}

QString DecodePool::workerProgram()
{
    if (!workerProgramOverride().isEmpty())
        return workerProgramOverride();
    return InstalledOrBuilt(QStringLiteral(QUILLOM_DECODER_RELATIVE_DIR),
                            QStringLiteral(QUILLOM_DECODER_BUILD_DIR),
                            QStringLiteral(QUILLOM_DECODER_NAME));
}

QList<qint64> DecodePool::workerPids() const
{
    QList<qint64> pids;
    for (const auto &worker : m_workers)
        pids << worker->pid();
    return pids;
}

QList<qint64> DecodePool::busyWorkerPids() const
{
    QList<qint64> pids;
    for (const auto &worker : m_workers)
        if (worker->isBusy())
            pids << worker->pid();
    return pids;
}

int DecodePool::idleWorkers() const
{
    return int(std::count_if(m_workers.begin(), m_workers.end(),
                             [](const auto &worker) { return !worker->isBusy(); }));
}

void DecodePool::prepare()
{
    dispatch();
}

std::unique_ptr<PictureReply> DecodePool::newReply(const PictureRequest &request)
{
    // The pool may go first; its replies then have nothing to cancel.
    return std::make_unique<PictureReply>(request,
                                          [pool = QPointer<DecodePool>(this)](PictureReply *reply) {
                                              if (pool)
                                                  pool->cancel(reply);
                                          });
}

void DecodePool::answerLater(PictureReply *reply, const DecodedPicture &picture)
{
    // Never from inside submit(): the caller has its reply first.
    QTimer::singleShot(0, reply, [reply, picture] { reply->deliver(picture); });
}

DecodePool::Job *DecodePool::addJob(const PictureRequest &request, PictureReply *reply)
{
    auto job = std::make_unique<Job>();
    job->id = ++m_nextId;
    job->request = request;
    job->replies.append(reply);
    emit jobAsked(request);
    return m_jobs.emplace(job->id, std::move(job)).first->second.get();
}

void DecodePool::endUnstarted(Job *job, const DecodedPicture &picture)
{
    const QList<PictureReply *> replies = job->replies;
    m_jobs.erase(job->id);
    for (PictureReply *reply : replies)
        answerLater(reply, picture);
}

std::unique_ptr<PictureReply> DecodePool::submit(const PictureRequest &request)
{
    return submitOpening(PictureWire::Command::Decode, request);
}

std::unique_ptr<PictureReply> DecodePool::readFacts(const QString &path)
{
    PictureRequest request;
    request.path = path;
    return submitOpening(PictureWire::Command::Facts, request);
}

std::unique_ptr<PictureReply> DecodePool::submitOpening(PictureWire::Command command,
                                                        const PictureRequest &request)
{
    auto reply = newReply(request);
    if (request.path.isEmpty()) {
        answerLater(reply.get(), PictureReadFailure(ENOENT));
        return reply;
    }
    Job *job = addJob(request, reply.get());
    job->command = command;
    const JobId id = job->id;
    // A disk that never answers: its thread stays stuck, the user is told.
    QTimer::singleShot(m_timeoutMs, this, [this, id] {
        const auto found = m_jobs.find(id);
        if (found != m_jobs.end() && found->second->state == Job::State::Opening)
            finish(id, DecodedPicture::failed(PictureFailure::NoAnswer));
    });
    auto late = [this, id](const OpenedFile &file) { opened(id, file); };
    if (std::optional<OpenedFile> file = FileOpener::openWithin(request.path, this, late))
        opened(id, *file);
    return reply;
}

std::unique_ptr<PictureReply> DecodePool::submit(const PictureRequest &request,
                                                 const OpenedFile &file)
{
    auto reply = newReply(request);
    opened(addJob(request, reply.get())->id, file);
    return reply;
}

void DecodePool::opened(JobId id, const OpenedFile &file)
{
    const auto found = m_jobs.find(id);
    if (found == m_jobs.end() || found->second->state != Job::State::Opening)
        return; // cancelled, or out of time meanwhile
    Job *job = found->second.get();
    if (!file.handle) {
        endUnstarted(job, PictureReadFailure(file.error));
        return;
    }
    job->state = Job::State::Queued;
    job->file = file.handle;
    job->identity = file.identity;
    job->request.path.clear(); // the worker gets the descriptor only
    if (!joinRunning(job))
        dispatch();
}

bool DecodePool::joinRunning(Job *job)
{
    // The same decode already on its way: wait for it instead.
    for (auto &[id, other] : m_jobs) {
        if (other.get() == job || other->state == Job::State::Opening || !job->sameDecode(*other))
            continue;
        const bool unwanted = other->replies.isEmpty();
        other->replies.append(job->replies);
        if (job->request.priority == DecodePriority::User)
            other->request.priority = DecodePriority::User;
        if (unwanted && other->worker) { // wanted again
            other->worker->resume();
            other->worker->setDeadline(m_timeoutMs);
        }
        ++m_statistics.takenOver;
        m_jobs.erase(job->id);
        dispatch();
        return true;
    }
    return false;
}

std::unique_ptr<PictureReply> DecodePool::nextFrame(quint64 session, qint64 memoryLimit)
{
    PictureRequest request;
    request.animationSession = session;
    request.memoryLimit = memoryLimit;
    auto reply = newReply(request);
    const bool held =
        session && std::any_of(m_workers.begin(), m_workers.end(),
                               [&](const auto &w) { return w->animationSession() == session; });
    if (!held) {
        answerLater(reply.get(), decoderFailed());
        return reply;
    }
    Job *job = addJob(request, reply.get());
    job->state = Job::State::Queued;
    job->command = PictureWire::Command::NextFrame;
    dispatch();
    return reply;
}

void DecodePool::cancel(PictureReply *reply)
{
    const auto found = std::find_if(m_jobs.begin(), m_jobs.end(), [&](const auto &entry) {
        return entry.second->replies.contains(reply);
    });
    if (found == m_jobs.end())
        return;
    Job *job = found->second.get();
    job->replies.removeAll(reply);
    if (!job->replies.isEmpty())
        return;
    if (job->state != Job::State::Running) {
        m_jobs.erase(found);
        return;
    }
    // Running: it may still end within the grace, else its worker goes. The
    // grace starts once nothing the user waits for runs: until then it is
    // stopped, and leaves the processor to the decode that is wanted.
    job->request.priority = DecodePriority::Prefetch;
    job->worker->pause();
    if (!job->worker->isPaused())
        job->worker->setDeadline(m_graceMs);
    dispatch();
}

std::vector<DecodePool::Job *> DecodePool::queuedJobs() const
{
    std::vector<Job *> queued;
    for (const auto &[id, job] : m_jobs)
        if (job->state == Job::State::Queued)
            queued.push_back(job.get());
    // What the user waits for first, oldest first (the map keeps ids in order).
    std::stable_sort(queued.begin(), queued.end(),
                     [](Job *a, Job *b) { return a->request.priority > b->request.priority; });
    return queued;
}

bool DecodePool::userRuns() const
{
    return std::any_of(m_jobs.begin(), m_jobs.end(), [](const auto &entry) {
        const Job &job = *entry.second;
        return job.state == Job::State::Running && !job.replies.isEmpty() &&
               job.request.priority == DecodePriority::User;
    });
}

bool DecodePool::prefetchRuns() const
{
    return std::any_of(m_jobs.begin(), m_jobs.end(), [](const auto &entry) {
        const Job &job = *entry.second;
        return job.state == Job::State::Running && !job.replies.isEmpty() &&
               job.request.priority == DecodePriority::Prefetch;
    });
}

int DecodePool::idleForeground() const
{
    return int(std::count_if(m_workers.begin(), m_workers.end(), [](const auto &worker) {
        return !worker->isBusy() && !worker->isBackground();
    }));
}

int DecodePool::foregroundWorkers() const
{
    return int(std::count_if(m_workers.begin(), m_workers.end(),
                             [](const auto &worker) { return !worker->isBackground(); }));
}

DecodeWorker *DecodePool::idleWorker(bool takeAnimation, bool background) const
{
    DecodeWorker *chosen = nullptr;
    for (const auto &worker : m_workers) {
        if (worker->isBusy() || worker->isBackground() != background)
            continue;
        // A worker holding an animation is taken last.
        if (!worker->animationSession())
            return worker.get();
        if (takeAnimation && !chosen)
            chosen = worker.get();
    }
    return chosen;
}

bool DecodePool::startJob(Job *job)
{
    DecodeWorker *worker = nullptr;
    if (job->command == PictureWire::Command::NextFrame) {
        const auto holder = std::find_if(m_workers.begin(), m_workers.end(), [&](const auto &w) {
            return w->animationSession() == job->request.animationSession;
        });
        if (holder == m_workers.end()) {
            // Its worker has gone: the animation stops on the frame shown.
            endUnstarted(job, decoderFailed());
            return true;
        }
        worker = (*holder)->isBusy() ? nullptr : holder->get();
    } else if (job->request.priority == DecodePriority::User) {
        worker = idleWorker(true);
    } else if (!userRuns() && !prefetchRuns()) {
        // One at a time, on an otherwise idle pool.
        worker = idleWorker(true, true);
    }
    if (!worker)
        return false;
    job->state = Job::State::Running;
    job->worker = worker;
    worker->send(job->command, job->id, job->request, job->file ? job->file->fd() : -1,
                 m_timeoutMs);
    if (job->command == PictureWire::Command::Decode)
        ++m_statistics.decodesStarted;
    return true;
}

void DecodePool::giveGrace(bool userWaits)
{
    // With no worker free for the user, an overtaken decode gets its grace now.
    if (userRuns() && !(userWaits && int(m_workers.size()) >= MaxWorkers))
        return;
    for (const auto &worker : m_workers)
        if (worker->isPaused()) {
            worker->resume();
            worker->setDeadline(m_graceMs);
        }
}

void DecodePool::dispatch()
{
    for (;;) {
        bool userWaits = false, prefetchWaits = false;
        for (Job *job : queuedJobs())
            if (!startJob(job) && job->command != PictureWire::Command::NextFrame) {
                userWaits = userWaits || job->request.priority == DecodePriority::User;
                prefetchWaits = prefetchWaits || job->request.priority == DecodePriority::Prefetch;
            }
        giveGrace(userWaits);
        // Two idle, one for the next job and the spare, are started while
        // nothing the user waits for runs, since a start would take the
        // processor from it; at once for a job that waits.
        const bool wanted = userWaits || (!userRuns() && idleForeground() < 2);
        if (foregroundWorkers() >= MaxWorkers || !wanted) {
            const int background = int(m_workers.size()) - foregroundWorkers();
            if (prefetchWaits && !userWaits && !userRuns() && background < MaxBackgroundWorkers &&
                spawnWorker(true))
                continue;
            return;
        }
        if (!spawnWorker()) {
            for (Job *job : queuedJobs())
                endUnstarted(job, decoderFailed());
            return;
        }
    }
}

bool DecodePool::spawnWorker(bool background)
{
    if (!std::exchange(m_staleSwept, true))
        // With the first worker, which comes after the window's first paint,
        // and off the GUI thread: a temporary folder on a slow disk must hold
        // neither. Only folders of processes gone are removed, so new workers'
        // own folders are safe from it.
        QThreadPool::globalInstance()->start([] { DecodeWorker::removeStaleTempDirs(); });
    std::unique_ptr<DecodeWorker> worker = DecodeWorker::spawn(workerProgram(), background);
    if (!worker)
        return false;
    ++m_statistics.workersStarted;
    DecodeWorker *raw = worker.get();
    connect(raw, &DecodeWorker::answered, this,
            [this, raw](quint64 id, const DecodedPicture &picture) { answered(raw, id, picture); });
    connect(raw, &DecodeWorker::progressed, this,
            [this, raw](quint64 id, const DecodedPicture &picture, int rows) {
                progressed(raw, id, picture, rows);
            });
    connect(raw, &DecodeWorker::lost, this,
            [this, raw](DecodeWorker::Loss why) { workerLost(raw, why); });
    m_workers.push_back(std::move(worker));
    return true;
}

DecodePool::Job *DecodePool::jobOf(DecodeWorker *worker) const
{
    for (const auto &[id, job] : m_jobs)
        if (job->worker == worker)
            return job.get();
    return nullptr;
}

void DecodePool::progressed(DecodeWorker *worker, JobId id, DecodedPicture picture, int rows)
{
    Job *job = jobOf(worker);
    if (!job || job->id != id || worker->isPaused())
        return;
    picture.file = job->identity;
    QList<QPointer<PictureReply>> replies;
    for (PictureReply *reply : job->replies)
        replies.append(reply);
    for (const QPointer<PictureReply> &reply : replies)
        if (reply && reply->request().priority == DecodePriority::User)
            reply->progress(picture, rows);
}

void DecodePool::answered(DecodeWorker *worker, JobId id, DecodedPicture picture)
{
    Job *job = jobOf(worker);
    if (!job || job->id != id)
        return;
    job->worker = nullptr;
    if (picture.frameDelay && job->command == PictureWire::Command::Decode) {
        worker->setAnimationSession(job->id);
        picture.animationSession = job->id;
    } else if (job->command == PictureWire::Command::NextFrame) {
        picture.animationSession = job->request.animationSession;
    }
    picture.file = job->identity;
    // A worker that gave up (out of memory inside a library) ends after saying
    // so: no further job may go to it.
    if (picture.failure == PictureFailure::DecoderFailed) {
        ++m_statistics.workersLost;
        removeWorker(worker);
    }
    finish(id, std::move(picture));
}

void DecodePool::workerLost(DecodeWorker *worker, DecodeWorker::Loss loss)
{
    if (loss == DecodeWorker::Loss::Ended)
        ++m_statistics.workersLost;
    else
        ++m_statistics.workersKilled;
    Job *job = jobOf(worker);
    // A decode out of time while its disk does not answer: the file is not to blame.
    const bool waitedForDisk = loss == DecodeWorker::Loss::OutOfTime && worker->waitsForDisk();
    // Killed from outside (the out-of-memory killer, on a busy machine): the
    // file is not to blame either, and is tried once more; killed again, the
    // user is told so rather than that the file is damaged.
    const bool outside = loss == DecodeWorker::Loss::Ended && job && !job->replies.isEmpty() &&
                         worker->killedFromOutside();
    const bool retry =
        outside && !job->retried && job->command != PictureWire::Command::NextFrame && job->file;
    removeWorker(worker);
    if (retry) {
        job->retried = true;
        job->worker = nullptr;
        job->state = Job::State::Queued;
    } else if (job) {
        job->worker = nullptr;
        if (job->replies.isEmpty())
            m_jobs.erase(job->id);
        else
            finish(job->id, DecodedPicture::failed(waitedForDisk ? PictureFailure::NoAnswer
                                                   : outside     ? PictureFailure::KilledFromOutside
                                                                 : PictureFailure::DecoderFailed));
    }
    dispatch();
}

void DecodePool::removeWorker(DecodeWorker *worker)
{
    const auto found = std::find_if(m_workers.begin(), m_workers.end(),
                                    [&](const auto &w) { return w.get() == worker; });
    if (found == m_workers.end())
        return;
    // Killed now; the object goes once its own signal has returned.
    DecodeWorker *gone = found->release();
    m_workers.erase(found);
    gone->disconnect(this);
    gone->terminate();
    gone->deleteLater();
}

void DecodePool::finish(JobId id, DecodedPicture picture)
{
    const auto found = m_jobs.find(id);
    if (found == m_jobs.end())
        return;
    QList<QPointer<PictureReply>> replies;
    for (PictureReply *reply : found->second->replies)
        replies.append(reply);
    m_jobs.erase(found);
    dispatch();
    // A reply's receiver may drop other replies, or the pool.
    for (const QPointer<PictureReply> &reply : replies)
        if (reply)
            reply->deliver(picture);
}
