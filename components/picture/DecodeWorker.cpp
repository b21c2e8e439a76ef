#include "DecodeWorker.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// Pixels, the picture's header and an animation's bytes.
constexpr qint64 MaxSharedBytes = qint64(1) << 30;
// Against the window's 0: a tenth of its share of a busy processor, and the
// processor back at once when the window wakes; still some progress when
// other programs keep the machine busy, which an idle class would not get.
constexpr int BackgroundNice = 10;
// Of the shared memory, what stays in place between answers: a picture
// fitted to a large screen. A big picture's pages beyond go back at once,
// the rest once the worker has been idle this long.
constexpr qint64 KeptSharedBytes = qint64(16) << 20;
constexpr int SharedIdleMs = 2000;

// The folder for the workers' own: the user's temporary folder when it is
// one we can write in, else the system's; never a relative path, which would
// put them in the folder being viewed.
QString tempRoot()
{
    const QByteArray chosen = qgetenv("TMPDIR");
    if (chosen.startsWith('/') && ::access(chosen.constData(), W_OK | X_OK) == 0) {
        struct stat info = {};
        if (::stat(chosen.constData(), &info) == 0 && S_ISDIR(info.st_mode))
            return QFile::decodeName(chosen);
    }
    return QStringLiteral("/tmp");
}

int moveHigh(int fd)
{
    if (fd < 0)
        return -1;
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return high;
}

// Killed workers are waited for here, off the path of the next picture:
// tearing down a large process takes a while.
class Reaper
{
public:
    static Reaper &instance()
    {
        static Reaper reaper;
        return reaper;
    }

    void add(pid_t pid, const QString &tempDir)
    {
        m_gone.append({pid, tempDir});
        // At the end the pool waits for them itself (reapAll).
        if (QCoreApplication::closingDown() || !QCoreApplication::instance())
            return;
        if (!m_timer) {
            m_timer = new QTimer(QCoreApplication::instance());
            QObject::connect(m_timer, &QTimer::timeout, [this] { reap(false); });
        }
        if (!m_timer->isActive())
            m_timer->start(20);
    }

    void reap(bool wait)
    {
        m_gone.removeIf([wait](const QPair<pid_t, QString> &gone) {
            pid_t done;
            do
                done = ::waitpid(gone.first, nullptr, wait ? 0 : WNOHANG);
            while (done < 0 && errno == EINTR);
            if (done == 0)
                return false;
            if (!gone.second.isEmpty())
                QDir(gone.second).removeRecursively();
            return true;
        });
        if (m_gone.isEmpty() && m_timer)
            m_timer->stop();
    }

private:
    QList<QPair<pid_t, QString>> m_gone;
    QPointer<QTimer> m_timer;
};

} // namespace

void DecodeWorker::removeStaleTempDirs()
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

void DecodeWorker::reapAll()
{
    Reaper::instance().reap(true);
}

std::unique_ptr<DecodeWorker> DecodeWorker::spawn(const QString &program, bool background)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return nullptr;
    std::unique_ptr<DecodeWorker> worker(new DecodeWorker);
    worker->m_socket = pair[0];
    const int theirs = moveHigh(pair[1]);
    // Sealed against shrinking: a worker cannot pull pages from under our map.
    worker->m_memfd = moveHigh(::memfd_create("quillom-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    int log[2] = {-1, -1};
    if (theirs < 0 || worker->m_memfd < 0 ||
        ::fcntl(worker->m_memfd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_SEAL) != 0 ||
        ::pipe2(log, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (theirs >= 0)
            ::close(theirs);
        return nullptr;
    }
    worker->m_log = log[0];
    const int theirLog = moveHigh(log[1]);
    QByteArray temp =
        QDir(tempRoot())
            .filePath(
                QStringLiteral("quillom-decoder-%1-XXXXXX").arg(QCoreApplication::applicationPid()))
            .toLocal8Bit();
    if (::mkdtemp(temp.data()))
        worker->m_tempDir = QString::fromLocal8Bit(temp);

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
    posix_spawn_file_actions_adddup2(&actions, worker->m_memfd, 4);
    if (theirLog >= 0)
        posix_spawn_file_actions_adddup2(&actions, theirLog, 2);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, path.constData(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(theirs);
    if (theirLog >= 0)
        ::close(theirLog);
    if (error != 0) {
        qWarning("Cannot start the picture decoder %s: %s", path.constData(), strerror(error));
        return nullptr;
    }
    worker->m_pid = pid;
    // Set before it has started a thread of its own, which inherits it.
    if (background) {
        worker->m_background = true;
        ::setpriority(PRIO_PROCESS, id_t(pid), BackgroundNice);
    }
    DecodeWorker *raw = worker.get();
    worker->m_notifier = new QSocketNotifier(worker->m_socket, QSocketNotifier::Read, raw);
    connect(worker->m_notifier, &QSocketNotifier::activated, raw, &DecodeWorker::readReply);
    worker->m_logNotifier = new QSocketNotifier(worker->m_log, QSocketNotifier::Read, raw);
    connect(worker->m_logNotifier, &QSocketNotifier::activated, raw, &DecodeWorker::readLog);
    worker->m_deadline.setSingleShot(true);
    // Out of time, or unwanted beyond its grace: either way its job ends here.
    connect(&worker->m_deadline, &QTimer::timeout, raw, [raw] { raw->fail(Loss::OutOfTime); });
    worker->m_sharedIdle.setSingleShot(true);
    worker->m_sharedIdle.setInterval(SharedIdleMs);
    connect(&worker->m_sharedIdle, &QTimer::timeout, raw, [raw] {
        if (!raw->m_job && raw->m_memfd >= 0)
            ::fallocate(raw->m_memfd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0,
                        MaxSharedBytes);
    });
    return worker;
}

DecodeWorker::~DecodeWorker()
{
    terminate();
    readLog();
    flushLog();
    if (m_log >= 0)
        ::close(m_log);
    if (m_map)
        ::munmap(const_cast<uchar *>(m_map), m_mapped);
    if (m_socket >= 0)
        ::close(m_socket);
    if (m_memfd >= 0)
        ::close(m_memfd);
}

void DecodeWorker::terminate()
{
    m_deadline.stop();
    if (m_notifier)
        m_notifier->setEnabled(false);
    // Reaped once it has gone: the GUI thread does not wait for it.
    if (m_pid > 0 && ::kill(m_pid, SIGKILL) == 0)
        Reaper::instance().add(m_pid, m_tempDir);
    else if (!m_tempDir.isEmpty())
        QDir(m_tempDir).removeRecursively();
    m_pid = -1;
    m_tempDir.clear();
}

void DecodeWorker::send(PictureWire::Command command, quint64 job, const PictureRequest &request,
                        int fd, int deadlineMs)
{
    m_job = job;
    m_bands = {};
    m_bandRows = 0;
    const QByteArray message = PictureWire::encodeJob(command, job, request);
    const bool sent = PictureWire::sendMessage(m_socket, message, fd);
    // Not sent: it has gone, and its socket says so next.
    setDeadline(sent ? deadlineMs : 0);
}

void DecodeWorker::setDeadline(int ms)
{
    m_deadline.start(ms);
}

void DecodeWorker::pause()
{
    m_deadline.stop();
    if (!m_paused && ::kill(m_pid, SIGSTOP) == 0)
        m_paused = true;
}

void DecodeWorker::resume()
{
    if (m_paused)
        ::kill(m_pid, SIGCONT);
    m_paused = false;
}

bool DecodeWorker::killedFromOutside() const
{
    for (int waited = 0; waited < 50 && m_pid > 0; ++waited) {
        siginfo_t info = {};
        // WNOWAIT: the reaper still collects it.
        if (::waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
            return false;
        if (info.si_pid != m_pid) {
            ::usleep(1000);
            continue;
        }
        if (info.si_code != CLD_KILLED && info.si_code != CLD_DUMPED)
            return false;
        // A decode brings on faults, aborts, its CPU limit and its filter's
        // kill itself; these it never sends, and the viewer sends SIGKILL only
        // after it has let the process go.
        switch (info.si_status) {
        case SIGKILL:
        case SIGTERM:
        case SIGINT:
        case SIGHUP:
        case SIGQUIT:
            return true;
        default:
            return false;
        }
    }
    return false;
}

bool DecodeWorker::waitsForDisk() const
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(m_pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The state follows the command, which may hold blanks and brackets. A
    // read or a page fault on a file whose server does not answer waits in
    // uninterruptible sleep.
    const qsizetype end = line.lastIndexOf(')');
    return end > 0 && line.mid(end + 2, 1) == "D";
}

void DecodeWorker::fail(Loss why)
{
    if (m_failed)
        return;
    m_failed = true;
    m_deadline.stop();
    m_notifier->setEnabled(false);
    readLog();
    flushLog();
    emit lost(why);
}

void DecodeWorker::readReply()
{
    QByteArray message;
    int fd = -1;
    const qint64 size = PictureWire::receiveMessage(m_socket, &message, &fd, 256);
    if (fd >= 0)
        ::close(fd);
    if (size <= 0) {
        fail(Loss::Ended);
        return;
    }
    PictureWire::Reply reply;
    if (m_job && message.size() == sizeof(reply)) {
        std::memcpy(&reply, message.constData(), sizeof(reply));
        if (reply.rowsReady != 0) {
            if (!readBands(reply))
                fail(Loss::Untrusted);
            return;
        }
    }
    DecodedPicture picture;
    if (!m_job || !readPicture(message, &picture)) {
        // Not what a worker of ours says: it is not trusted with another job.
        fail(Loss::Untrusted);
        return;
    }
    m_deadline.stop();
    // Copied out, and the worker writes nothing more before its next job.
    if (m_mapped > size_t(KeptSharedBytes))
        ::fallocate(m_memfd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, KeptSharedBytes,
                    MaxSharedBytes);
    m_sharedIdle.start();
    const quint64 job = std::exchange(m_job, 0);
    m_bands = {};
    m_bandRows = 0;
    // Stopped as its answer was on the way: it must run for its next job.
    resume();
    readLog();
    flushLog();
    emit answered(job, picture);
}

void DecodeWorker::readLog()
{
    if (m_log < 0)
        return;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(m_log, buffer, sizeof(buffer));
        if (n <= 0) {
            if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                // The process has gone: nothing more comes.
                m_logNotifier->setEnabled(false);
                ::close(std::exchange(m_log, -1));
            }
            if (n < 0 && errno == EINTR)
                continue;
            return;
        }
        for (const char *at = buffer, *end = buffer + n; at < end;) {
            const char *newline =
                static_cast<const char *>(std::memchr(at, '\n', size_t(end - at)));
            const char *stop = newline ? newline : end;
            // A line longer than anyone reads is cut.
            m_logLine.append(
                at, qMin<qsizetype>(stop - at, qMax<qsizetype>(0, 512 - m_logLine.size())));
            at = newline ? newline + 1 : end;
            if (!newline)
                break;
            const QByteArray line = std::exchange(m_logLine, {});
            if (line == m_lastLine) {
                ++m_repeats;
                continue;
            }
            if (m_repeats) {
                const QByteArray said =
                    "  (the line above " + QByteArray::number(m_repeats) + " more times)\n";
                if (m_logKept.size() + said.size() <= LogBytesPerDecode)
                    m_logKept += said;
                m_repeats = 0;
            }
            m_lastLine = line;
            if (m_logKept.size() + line.size() + 1 <= LogBytesPerDecode)
                m_logKept += line + '\n';
            else
                ++m_logDropped;
        }
    }
}

void DecodeWorker::flushLog()
{
    if (m_repeats)
        m_logKept += "  (the line above " + QByteArray::number(m_repeats) + " more times)\n";
    if (m_logDropped)
        m_logKept += "  (" + QByteArray::number(m_logDropped) + " more lines left out)\n";
    m_repeats = m_logDropped = 0;
    m_lastLine.clear();
    if (m_logKept.isEmpty())
        return;
    // Shared by every worker: a flood of failing files stays within a few
    // kilobytes a minute.
    static QElapsedTimer minute;
    static qsizetype written = 0;
    static bool silenced = false;
    if (!minute.isValid() || minute.elapsed() > 60000) {
        minute.start();
        written = 0;
        silenced = false;
    }
    const QByteArray text = std::exchange(m_logKept, {});
    if (written + text.size() <= LogBytesPerMinute) {
        written += text.size();
        QByteArray out;
        for (const QByteArray &line : text.split('\n'))
            if (!line.isEmpty())
                out += (line.startsWith("quillom-decoder:") ? line : "quillom-decoder: " + line) +
                       '\n';
        [[maybe_unused]] const ssize_t n =
            ::write(STDERR_FILENO, out.constData(), size_t(out.size()));
    } else if (!silenced) {
        silenced = true;
        static const char note[] = "quillom-decoder: more messages left out this minute\n";
        [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, note, sizeof(note) - 1);
    }
}

bool DecodeWorker::readPicture(const QByteArray &message, DecodedPicture *picture)
{
    PictureWire::Reply reply;
    if (message.size() != sizeof(reply))
        return false;
    std::memcpy(&reply, message.constData(), sizeof(reply));
    if (reply.job != m_job || reply.headerBytes == 0 ||
        reply.headerBytes > quint64(MaxSharedBytes) || reply.pixelBytes > quint64(MaxSharedBytes) ||
        reply.pixelOffset < reply.headerBytes || reply.pixelOffset > quint64(MaxSharedBytes))
        return false;
    if (!mapShared(reply.pixelOffset + reply.pixelBytes))
        return false;
    PictureWire::ImageLayout layout;
    const QByteArray header = QByteArray::fromRawData(reinterpret_cast<const char *>(m_map),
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
    const uchar *source = m_map + reply.pixelOffset;
    const size_t line = size_t(layout.width) * 4;
    // Rows handed over before are in the picture begun: only the rest is copied.
    const QImage &begun = m_bands.image;
    if (m_bandRows > 0 && reply.pixelOffset == PictureWire::BandPixelOffset &&
        begun.width() == layout.width && begun.height() == layout.height &&
        begun.format() == layout.format && begun.bytesPerLine() == layout.bytesPerLine) {
        // Written in place: whoever holds the image draws only the rows told.
        auto *bits = const_cast<uchar *>(begun.constBits());
        const qsizetype skipped = qsizetype(m_bandRows) * begun.bytesPerLine();
        std::memcpy(bits + skipped, source + skipped, size_t(reply.pixelBytes) - size_t(skipped));
        picture->image = begun;
        return true;
    }
    QImage image(layout.width, layout.height, layout.format);
    if (image.isNull())
        return false;
    if (qint64(image.bytesPerLine()) == layout.bytesPerLine) {
        std::memcpy(image.bits(), source, size_t(reply.pixelBytes));
    } else {
        for (int y = 0; y < layout.height; ++y)
            std::memcpy(image.scanLine(y), source + y * layout.bytesPerLine, line);
    }
    picture->image = std::move(image);
    return true;
}

bool DecodeWorker::mapShared(quint64 end)
{
    struct stat info = {};
    if (::fstat(m_memfd, &info) != 0 || quint64(info.st_size) < end)
        return false;
    if (m_mapped < end) {
        if (m_map)
            ::munmap(const_cast<uchar *>(m_map), m_mapped);
        m_map = nullptr;
        m_mapped = 0;
        void *map = ::mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_SHARED, m_memfd, 0);
        if (map == MAP_FAILED)
            return false;
        m_map = static_cast<const uchar *>(map);
        m_mapped = size_t(info.st_size);
    }
    return true;
}

bool DecodeWorker::readBands(const PictureWire::Reply &reply)
{
    if (reply.job != m_job || reply.headerBytes != 0 ||
        reply.pixelOffset != PictureWire::BandPixelOffset ||
        reply.pixelBytes > quint64(MaxSharedBytes))
        return false;
    const auto format = QImage::Format(reply.format);
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32_Premultiplied &&
        format != QImage::Format_ARGB32)
        return false;
    if (reply.width <= 0 || reply.height <= 0 || reply.width > 1 << 20 || reply.height > 1 << 20 ||
        reply.bytesPerLine < qint64(reply.width) * 4 ||
        reply.bytesPerLine > qint64(reply.width) * 4 + 64 ||
        quint64(reply.bytesPerLine) * quint64(reply.height) != reply.pixelBytes ||
        (reply.wholePass ? reply.rowsReady != reply.height : reply.rowsReady <= m_bandRows) ||
        reply.rowsReady > reply.height || reply.fullWidth <= 0 || reply.fullHeight <= 0)
        return false;
    if (!mapShared(reply.pixelOffset + reply.pixelBytes))
        return false;
    QImage &image = m_bands.image;
    if (image.isNull()) {
        image = QImage(reply.width, reply.height, format);
        if (image.isNull() || image.bytesPerLine() != reply.bytesPerLine) {
            image = QImage();
            return true; // shown whole at the end
        }
        m_bands.kind = DecodedPicture::Picture;
        m_bands.fullSize = QSize(reply.fullWidth, reply.fullHeight);
    } else if (image.width() != reply.width || image.height() != reply.height ||
               image.format() != format) {
        return false;
    }
    // Only the new rows; those before are where they were, and may be on
    // screen. A pass of a progressive picture brings every row anew.
    auto *bits = const_cast<uchar *>(image.constBits());
    const qsizetype from = reply.wholePass ? 0 : qsizetype(m_bandRows) * reply.bytesPerLine;
    const qsizetype to = qsizetype(reply.rowsReady) * reply.bytesPerLine;
    std::memcpy(bits + from, m_map + reply.pixelOffset + from, size_t(to - from));
    m_bandRows = reply.rowsReady;
    emit progressed(m_job, m_bands, m_bandRows);
    return true;
}
