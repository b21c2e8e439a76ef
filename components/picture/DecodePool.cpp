#include "DecodePool.h"

#include "PathText.h"
#include "PictureWire.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// Up to two decoding, one finishing its grace; the spare is among them.
constexpr int MaxWorkers = 3;
// Pixels, the picture's header and an animation's bytes.
constexpr qint64 MaxSharedBytes = qint64(1) << 30;

QString &workerProgramOverride()
{
    static QString path;
    return path;
}

QStringList workerCandidates()
{
    const QString name = QStringLiteral(QUILLOM_DECODER_NAME);
    // Installed beside the program first, so an installed copy never runs a
    // worker from some build tree.
    return {QDir(QCoreApplication::applicationDirPath())
                .filePath(QStringLiteral(QUILLOM_DECODER_RELATIVE_DIR "/") + name),
            QStringLiteral(QUILLOM_DECODER_BUILD_DIR "/") + name};
}

QString tempRoot()
{
    return QDir::tempPath();
}

// Folders left by a viewer that was killed before it could remove them.
void removeStaleTempDirs()
{
    const QDir root(tempRoot());
    for (const QString &name :
         root.entryList({QStringLiteral("quillom-decoder-*")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QStringList parts = name.split(u'-');
        bool ok = false;
        const pid_t owner = parts.value(2).toInt(&ok);
        if (ok && owner > 0 && ::kill(owner, 0) != 0 && errno == ESRCH)
            QDir(root.filePath(name)).removeRecursively();
    }
}

int moveHigh(int fd)
{
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return high;
}

DecodedPicture decoderFailed(quint64 serial)
{
    DecodedPicture picture = DecodedPicture::failed(PictureFailure::DecoderFailed);
    picture.serial = serial;
    return picture;
}

} // namespace

struct DecodePool::Job
{
    quint64 id = 0;
    PictureWire::Command command = PictureWire::Command::Decode;
    PictureRequest request;
    int fd = -1;
    FileIdentity file;
    QList<QPair<Ticket, quint64>> waiting; // tickets and the serials they asked with
    Worker *worker = nullptr;
    quint64 session = 0; // of a NextFrame job
    ~Job()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

struct DecodePool::Worker
{
    pid_t pid = -1;
    int socket = -1;
    int memfd = -1;
    const uchar *map = nullptr;
    size_t mapped = 0;
    // Both go with deleteLater: a worker is removed from inside their signals.
    QSocketNotifier *notifier = nullptr;
    QTimer *timer = nullptr; // the job's time, or the grace of an unwanted one
    QString tempDir;
    Job *job = nullptr;
    quint64 session = 0; // the animation whose frames this worker holds
    bool paused = false; // stopped while its unwanted decode waits for its grace

    ~Worker()
    {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
        if (timer) {
            timer->stop();
            timer->deleteLater();
        }
        if (map)
            ::munmap(const_cast<uchar *>(map), mapped);
        if (socket >= 0)
            ::close(socket);
        if (memfd >= 0)
            ::close(memfd);
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        if (!tempDir.isEmpty())
            QDir(tempDir).removeRecursively();
    }
};

DecodePool::DecodePool(QObject *parent) : QObject(parent)
{
    removeStaleTempDirs();
    connect(&m_reaper, &QTimer::timeout, this, [this] { reap(false); });
}

DecodePool::~DecodePool()
{
    m_workers.clear();
    m_jobs.clear();
    reap(true);
}

void DecodePool::reap(bool wait)
{
    m_reaping.removeIf([wait](const QPair<qint64, QString> &gone) {
        pid_t done;
        do
            done = ::waitpid(pid_t(gone.first), nullptr, wait ? 0 : WNOHANG);
        while (done < 0 && errno == EINTR);
        if (done == 0)
            return false;
        if (!gone.second.isEmpty())
            QDir(gone.second).removeRecursively();
        return true;
    });
    if (m_reaping.isEmpty())
        m_reaper.stop();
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
    for (const QString &path : workerCandidates())
        if (QFileInfo(path).isExecutable())
            return path;
    return workerCandidates().constLast();
}

QList<qint64> DecodePool::workerPids() const
{
    QList<qint64> pids;
    for (const auto &worker : m_workers)
        pids << worker->pid;
    return pids;
}

int DecodePool::idleWorkers() const
{
    return int(std::count_if(m_workers.begin(), m_workers.end(),
                             [](const auto &worker) { return !worker->job; }));
}

void DecodePool::prepare()
{
    dispatch();
}

DecodePool::Ticket DecodePool::answerAtOnce(const DecodedPicture &picture, quint64 serial)
{
    const Ticket ticket = ++m_nextId;
    auto job = std::make_unique<Job>();
    job->id = ticket;
    job->waiting.append({ticket, serial});
    m_jobs.emplace(ticket, std::move(job));
    // Never from inside submit(): the caller learns its ticket first.
    QTimer::singleShot(0, this, [this, ticket, picture] {
        if (m_jobs.count(ticket))
            finish(ticket, picture);
    });
    return ticket;
}

DecodePool::Ticket DecodePool::submit(const PictureRequest &request)
{
    const QByteArray name = PathToBytes(request.path);
    // Non-blocking, so that a FIFO handed over by mistake cannot hang anything.
    const int fd = name.isEmpty()
                       ? -1
                       : ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        const int error = name.isEmpty() ? ENOENT : errno;
        if (fd >= 0)
            ::close(fd);
        DecodedPicture failure = PictureReadFailure(error);
        failure.serial = request.serial;
        return answerAtOnce(failure, request.serial);
    }
    FileIdentity file;
    file.device = info.st_dev;
    file.inode = info.st_ino;
    file.size = info.st_size;
    file.modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;

    // The same decode already on its way: wait for it instead.
    for (auto &[id, job] : m_jobs) {
        const PictureRequest &other = job->request;
        if (job->command == PictureWire::Command::Decode && job->fd != -2 && job->file == file &&
            !file.isNull() && other.box == request.box && other.page == request.page &&
            other.region == request.region && other.memoryLimit == request.memoryLimit) {
            ::close(fd);
            const Ticket ticket = ++m_nextId;
            job->waiting.append({ticket, request.serial});
            const bool inGrace = job->waiting.size() == 1 && job->worker;
            if (request.priority == DecodePriority::User)
                job->request.priority = DecodePriority::User;
            if (inGrace) { // wanted again
                resume(job->worker);
                job->worker->timer->start(m_timeoutMs);
            }

            ++m_statistics.takenOver;
            dispatch();
            return ticket;
        }
    }

    auto job = std::make_unique<Job>();
    job->id = ++m_nextId;
    job->request = request;
    job->request.path.clear(); // the worker gets the descriptor only
    job->fd = fd;
    job->file = file;
    job->waiting.append({job->id, request.serial});
    const Ticket ticket = job->id;
    m_jobs.emplace(ticket, std::move(job));
    dispatch();
    return ticket;
}

DecodePool::Ticket DecodePool::nextFrame(quint64 session)
{
    const auto holder = std::find_if(m_workers.begin(), m_workers.end(), [&](const auto &w) {
        return session && w->session == session;
    });
    if (holder == m_workers.end())
        return answerAtOnce(decoderFailed(0), 0);
    auto job = std::make_unique<Job>();
    job->id = ++m_nextId;
    job->command = PictureWire::Command::NextFrame;
    job->session = session;
    job->request.serial = session;
    job->waiting.append({job->id, 0});
    const Ticket ticket = job->id;
    m_jobs.emplace(ticket, std::move(job));
    dispatch();
    return ticket;
}

DecodePool::Job *DecodePool::jobOf(Ticket ticket)
{
    for (auto &[id, job] : m_jobs)
        for (const auto &waiting : job->waiting)
            if (waiting.first == ticket)
                return job.get();
    return nullptr;
}

void DecodePool::cancel(Ticket ticket)
{
    Job *job = jobOf(ticket);
    if (!job)
        return;
    job->waiting.removeIf([&](const auto &waiting) { return waiting.first == ticket; });
    if (!job->waiting.isEmpty())
        return;
    if (!job->worker) {
        m_jobs.erase(job->id);
        return;
    }
    // Running: it may still end within the grace, else its worker goes. The
    // grace starts once nothing the user waits for runs: until then it is
    // stopped, and leaves the processor to the decode that is wanted.
    job->request.priority = DecodePriority::Prefetch;
    Worker *worker = job->worker;
    worker->timer->stop();
    if (::kill(worker->pid, SIGSTOP) == 0)
        worker->paused = true;
    else
        worker->timer->start(m_graceMs);
    dispatch();
}

void DecodePool::dispatch()
{
    if (m_dispatching)
        return;
    m_dispatching = true;
    for (bool again = true; again;) {
        again = false;
        std::vector<Job *> pending;
        for (auto &[id, job] : m_jobs)
            if (!job->worker && job->fd != -2 &&
                (job->fd >= 0 || job->command == PictureWire::Command::NextFrame))
                pending.push_back(job.get());
        // What the user waits for first, oldest first (the map keeps ids in order).
        std::stable_sort(pending.begin(), pending.end(),
                         [](Job *a, Job *b) { return a->request.priority > b->request.priority; });
        const auto running = [this](DecodePriority priority) {
            return std::any_of(m_workers.begin(), m_workers.end(), [&](const auto &w) {
                return w->job && !w->job->waiting.isEmpty() && w->job->request.priority == priority;
            });
        };
        bool userWaits = false;
        for (Job *job : pending) {
            std::vector<Worker *> idle;
            for (auto &worker : m_workers)
                if (!worker->job)
                    idle.push_back(worker.get());
            if (job->command == PictureWire::Command::NextFrame) {
                const auto holder =
                    std::find_if(m_workers.begin(), m_workers.end(),
                                 [&](const auto &w) { return w->session == job->session; });
                if (holder == m_workers.end()) {
                    // Its worker has gone: the animation stops on the frame shown.
                    QTimer::singleShot(0, this, [this, id = job->id] {
                        if (m_jobs.count(id))
                            finish(id, decoderFailed(0));
                    });
                    job->fd = -2;
                    job->session = 0;
                    continue;
                }
                if (!(*holder)->job)
                    start(job, holder->get());
                continue;
            }
            // A worker holding an animation is taken last.
            std::stable_sort(idle.begin(), idle.end(),
                             [](Worker *a, Worker *b) { return !a->session && b->session; });
            if (job->request.priority == DecodePriority::User) {
                if (idle.empty()) {
                    userWaits = true;
                    continue;
                }
                start(job, idle.front());
            } else if (idle.size() >= 2 && !running(DecodePriority::User) &&
                       !running(DecodePriority::Prefetch)) {
                // One at a time, on an otherwise idle pool, the spare kept.
                start(job, idle.front());
            }
        }
        // Two idle, one for the next job and the spare, are started while nothing
        // the user waits for runs, since a start would take the processor from
        // it; at once for a job that waits.
        const bool userRuns = running(DecodePriority::User);
        // With no worker free for the user, an overtaken decode gets its grace now.
        if (!userRuns || (userWaits && int(m_workers.size()) >= MaxWorkers))
            for (auto &worker : m_workers)
                if (worker->paused) {
                    resume(worker.get());
                    worker->timer->start(m_graceMs);
                }
        const int idle = idleWorkers();
        if (int(m_workers.size()) < MaxWorkers && (userWaits || (!userRuns && idle < 2))) {
            if (spawn())
                again = true;
            else
                for (Job *job : pending)
                    if (!job->worker && job->fd >= 0) {
                        ::close(job->fd);
                        job->fd = -2; // answered below, never started
                        QTimer::singleShot(0, this, [this, id = job->id] {
                            if (m_jobs.count(id))
                                finish(id, decoderFailed(0));
                        });
                    }
        }
    }
    m_dispatching = false;
}

bool DecodePool::spawn()
{
    const QString program = workerProgram();
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return false;
    auto worker = std::make_unique<Worker>();
    worker->socket = pair[0];
    const int theirs = moveHigh(pair[1]);
    // Sealed against shrinking: a worker cannot pull pages from under our map.
    worker->memfd = moveHigh(::memfd_create("quillom-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (theirs < 0 || worker->memfd < 0 ||
        ::fcntl(worker->memfd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
        if (theirs >= 0)
            ::close(theirs);
        return false;
    }
    QByteArray temp =
        QDir(tempRoot())
            .filePath(
                QStringLiteral("quillom-decoder-%1-XXXXXX").arg(QCoreApplication::applicationPid()))
            .toLocal8Bit();
    if (::mkdtemp(temp.data()))
        worker->tempDir = QString::fromLocal8Bit(temp);

    QList<QByteArray> environment;
    for (char **entry = environ; *entry; ++entry) {
        const QByteArray line(*entry);
        // The worker makes its own font map; one of ours would be out of its reach.
        if (!line.startsWith("TMPDIR=") && !line.startsWith("MAGICK_TMPDIR=") &&
            !line.startsWith("OMP_NUM_THREADS=") && !line.startsWith("MAGICK_CONFIGURE_PATH="))
            environment << line;
    }
    environment << "TMPDIR=" + temp << "MAGICK_TMPDIR=" + temp << "OMP_NUM_THREADS=1";
    std::vector<char *> envp;
    for (QByteArray &line : environment)
        envp.push_back(line.data());
    envp.push_back(nullptr);
    QByteArray path = QFile::encodeName(program);
    QByteArray parent = QByteArray::number(QCoreApplication::applicationPid());
    char *argv[] = {path.data(), parent.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs, 3);
    posix_spawn_file_actions_adddup2(&actions, worker->memfd, 4);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, path.constData(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(theirs);
    if (error != 0) {
        qWarning("Cannot start the picture decoder %s: %s", path.constData(), strerror(error));
        return false;
    }
    worker->pid = pid;
    ++m_statistics.workersStarted;
    Worker *raw = worker.get();
    worker->notifier = new QSocketNotifier(worker->socket, QSocketNotifier::Read);
    connect(worker->notifier, &QSocketNotifier::activated, this, [this, raw] { readReply(raw); });
    worker->timer = new QTimer;
    worker->timer->setSingleShot(true);
    connect(worker->timer, &QTimer::timeout, this, [this, raw] { timedOut(raw); });
    m_workers.push_back(std::move(worker));
    return true;
}

void DecodePool::start(Job *job, Worker *worker)
{
    job->worker = worker;
    worker->job = job;
    const QByteArray message = PictureWire::encodeJob(job->command, job->id, job->request);
    const bool sent = PictureWire::sendMessage(worker->socket, message, job->fd);
    if (job->fd >= 0) {
        ::close(job->fd);
        job->fd = -1;
    }
    if (job->command == PictureWire::Command::Decode)
        ++m_statistics.decodesStarted;
    worker->timer->start(job->waiting.isEmpty() ? m_graceMs : m_timeoutMs);
    if (!sent) // it has gone; its socket says so next
        worker->timer->start(0);
}

void DecodePool::readReply(Worker *worker)
{
    QByteArray message;
    int fd = -1;
    const qint64 size = PictureWire::receiveMessage(worker->socket, &message, &fd, 256);
    if (fd >= 0)
        ::close(fd);
    if (size <= 0) {
        removeWorker(worker, false);
        return;
    }
    Job *job = worker->job;
    DecodedPicture picture;
    if (!job || !readPicture(worker, message, &picture)) {
        // Not what a worker of ours says: it is not trusted with another job.
        removeWorker(worker, true);
        return;
    }
    worker->timer->stop();
    worker->job = nullptr;
    job->worker = nullptr;
    // Stopped as its answer was on the way: it must run for its next job.
    resume(worker);
    if (picture.frameDelay >= 0 && job->command == PictureWire::Command::Decode) {
        worker->session = job->id;
        picture.animationSession = job->id;
    } else if (job->command == PictureWire::Command::NextFrame) {
        picture.animationSession = job->session;
    }
    picture.file = job->file;
    // A worker that gave up (out of memory inside a library) ends after saying
    // so: no further job may go to it.
    const bool givenUp = picture.failure == PictureFailure::DecoderFailed;
    finish(job->id, std::move(picture), givenUp ? worker : nullptr);
}

bool DecodePool::readPicture(Worker *worker, const QByteArray &message, DecodedPicture *picture)
{
    PictureWire::Reply reply;
    if (message.size() != sizeof(reply))
        return false;
    std::memcpy(&reply, message.constData(), sizeof(reply));
    if (reply.job != worker->job->id || reply.headerBytes == 0 ||
        reply.headerBytes > quint64(MaxSharedBytes) || reply.pixelBytes > quint64(MaxSharedBytes) ||
        reply.pixelOffset < reply.headerBytes || reply.pixelOffset > quint64(MaxSharedBytes))
        return false;
    const quint64 end = reply.pixelOffset + reply.pixelBytes;
    struct stat info;
    if (::fstat(worker->memfd, &info) != 0 || quint64(info.st_size) < end)
        return false;
    if (worker->mapped < end) {
        if (worker->map)
            ::munmap(const_cast<uchar *>(worker->map), worker->mapped);
        worker->map = nullptr;
        worker->mapped = 0;
        void *map = ::mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_SHARED, worker->memfd, 0);
        if (map == MAP_FAILED)
            return false;
        worker->map = static_cast<const uchar *>(map);
        worker->mapped = size_t(info.st_size);
    }
    PictureWire::ImageLayout layout;
    const QByteArray header = QByteArray::fromRawData(reinterpret_cast<const char *>(worker->map),
                                                      qsizetype(reply.headerBytes));
    if (!PictureWire::decodePicture(header, picture, &layout))
        return false;
    // Whatever the worker wrote stays in its memory; the picture gets its own copy.
    picture->animation.detach();
    picture->format.detach();
    if (layout.width == 0)
        return reply.pixelBytes == 0;
    if (quint64(layout.bytes()) != reply.pixelBytes)
        return false;
    QImage image(layout.width, layout.height, layout.format);
    if (image.isNull())
        return false;
    const uchar *source = worker->map + reply.pixelOffset;
    const size_t line = size_t(layout.width) * 4;
    if (qint64(image.bytesPerLine()) == layout.bytesPerLine) {
        std::memcpy(image.bits(), source, size_t(reply.pixelBytes));
    } else {
        for (int y = 0; y < layout.height; ++y)
            std::memcpy(image.scanLine(y), source + y * layout.bytesPerLine, line);
    }
    picture->image = std::move(image);
    return true;
}

void DecodePool::resume(Worker *worker)
{
    if (worker->paused)
        ::kill(worker->pid, SIGCONT);
    worker->paused = false;
}

void DecodePool::timedOut(Worker *worker)
{
    // Out of time, or unwanted beyond its grace: either way its job ends here.
    removeWorker(worker, true);
}

void DecodePool::finish(quint64 jobId, DecodedPicture picture, Worker *retire)
{
    const auto found = m_jobs.find(jobId);
    if (found == m_jobs.end())
        return;
    const QList<QPair<Ticket, quint64>> waiting = found->second->waiting;
    m_jobs.erase(found);
    if (retire)
        removeWorker(retire, false);
    dispatch();
    QPointer<DecodePool> alive(this);
    for (const auto &[ticket, serial] : waiting) {
        if (!alive)
            return;
        picture.serial = serial;
        emit finished(ticket, picture);
    }
}

void DecodePool::removeWorker(Worker *worker, bool killed)
{
    const auto found = std::find_if(m_workers.begin(), m_workers.end(),
                                    [&](const auto &w) { return w.get() == worker; });
    if (found == m_workers.end())
        return;
    std::unique_ptr<Worker> owned = std::move(*found);
    m_workers.erase(found);
    if (killed)
        ++m_statistics.workersKilled;
    else
        ++m_statistics.workersLost;
    Job *job = owned->job;
    // Killed here, reaped once it has gone: tearing down a large process takes
    // a while, and the GUI thread does not wait for it.
    if (owned->pid > 0 && ::kill(owned->pid, SIGKILL) == 0) {
        m_reaping.append({owned->pid, owned->tempDir});
        owned->pid = -1;
        owned->tempDir.clear();
        if (!m_reaper.isActive())
            m_reaper.start(20);
    }
    owned.reset();
    if (job) {
        job->worker = nullptr;
        if (job->waiting.isEmpty())
            m_jobs.erase(job->id);
        else
            finish(job->id, decoderFailed(0));
    }
    dispatch();
}
