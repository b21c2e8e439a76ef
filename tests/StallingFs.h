#pragma once
// A file system mounted for one test, whose chosen paths hang on every call
// until released, as a share whose server stopped answering does; the other
// paths answer at once. Files are made in Backing() and seen under Root().
//
//     if (const QString why = StallingFs::Unavailable(); !why.isEmpty())
//         QSKIP(qPrintable(why));
//     StallingFs fs;
//     QVERIFY(fs.Mount());
//     fs.Stall("/slow");   // Root() + "/slow" and all below it hang
//     ...
//     fs.Release("/slow"); // or ReleaseAll(); the destructor unmounts
//     fs.FailReads("/a.bmp", 1 << 20); // its reads from 1 MiB on give EIO
//
// Needs QUILLOM_STALLFS, the path of the quillom-stallfs program.

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class StallingFs
{
public:
    // Why no file system can be mounted here (no /dev/fuse, no right to it),
    // or an empty string.
    static QString Unavailable()
    {
        const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return QStringLiteral("this machine has no usable /dev/fuse: %1")
                .arg(QString::fromLocal8Bit(strerror(errno)));
        ::close(fd);
        if (::geteuid() != 0 && QStandardPaths::findExecutable("fusermount3").isEmpty())
            return QStringLiteral("neither root nor fusermount3: FUSE cannot be mounted");
        return {};
    }

    // A hanging call gives up after stallMs, so that code which waits on it
    // still ends (and its test fails) rather than hanging the run.
    explicit StallingFs(int stallMs = 600000) : m_stallMs(stallMs)
    {
        ::mkdir(Root().constData(), 0755);
        ::mkdir(Backing().constData(), 0755);
        ::mkdir(control().constData(), 0755);
        writeStalled();
    }
    ~StallingFs() { Unmount(); }
    StallingFs(const StallingFs &) = delete;
    StallingFs &operator=(const StallingFs &) = delete;

    QByteArray Backing() const { return QFile::encodeName(m_dir.path()) + "/backing"; }
    QByteArray Root() const { return QFile::encodeName(m_dir.path()) + "/mnt"; }

    // Starts the file system and waits until it is mounted.
    bool Mount()
    {
        m_process.setProgram(QStringLiteral(QUILLOM_STALLFS));
        m_process.setArguments({"--backing=" + QFile::decodeName(Backing()),
                                "--control=" + QFile::decodeName(control()),
                                "--stall-ms=" + QString::number(m_stallMs),
                                QFile::decodeName(Root())});
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start();
        if (!m_process.waitForStarted(5000))
            return false;
        QElapsedTimer waited;
        waited.start();
        while (!mounted()) {
            if (m_process.state() != QProcess::Running || waited.elapsed() > 10000)
                return false;
            QThread::msleep(5);
        }
        m_mounted = true;
        return true;
    }

    // path is below Root(), with a leading "/": every call on it but its
    // stat (so that its folder still lists) and every call below it hang;
    // "/" hangs everything, the stat of the root included.
    void Stall(const QByteArray &path)
    {
        if (!m_stalled.contains(path))
            m_stalled.append(path);
        writeStalled();
    }
    void Release(const QByteArray &path)
    {
        m_stalled.removeAll(path);
        writeStalled();
    }
    void ReleaseAll()
    {
        m_stalled.clear();
        writeStalled();
    }

    // Reads of path (below Root(), with a leading "/") that reach into bytes
    // [from, to) fail with EIO; to the file's end when to is negative.
    void FailReads(const QByteArray &path, qint64 from, qint64 to = -1)
    {
        m_failing += path + ' ' + QByteArray::number(from) + ' ' + QByteArray::number(to) + '\n';
        writeWhole("failing", m_failing);
    }

    // How many calls are hanging now.
    int Held() const
    {
        QFile held(QFile::decodeName(control() + "/held"));
        return held.open(QIODevice::ReadOnly) ? held.readAll().trimmed().toInt() : 0;
    }

    void Unmount()
    {
        ReleaseAll();
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate(); // it unmounts as it goes
            if (!m_process.waitForFinished(5000)) {
                m_process.kill();
                m_process.waitForFinished(2000);
            }
        }
        // Still there when something kept it busy (a working directory in it):
        // lazily, then.
        if (m_mounted && mounted() &&
            QProcess::execute(QStringLiteral("fusermount3"),
                              {"-u", "-z", QFile::decodeName(Root())}) != 0)
            QProcess::execute(QStringLiteral("umount"), {"-l", QFile::decodeName(Root())});
        m_mounted = false;
    }

private:
    QByteArray control() const { return QFile::encodeName(m_dir.path()) + "/control"; }

    bool mounted() const
    {
        QFile table(QStringLiteral("/proc/self/mountinfo"));
        if (!table.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray &line : table.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() > 4 && fields[4] == Root())
                return true;
        }
        return false;
    }

    void writeStalled()
    {
        QByteArray lines;
        for (const QByteArray &path : std::as_const(m_stalled))
            lines += path + '\n';
        writeWhole("stalled", lines);
    }

    void writeWhole(const QByteArray &name, const QByteArray &lines)
    {
        // Whole or not at all: the file system reads it on every call.
        const QByteArray temporary = control() + '/' + name + ".new";
        QFile out(QFile::decodeName(temporary));
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        out.write(lines);
        out.close();
        ::rename(temporary.constData(), (control() + '/' + name).constData());
    }

    QTemporaryDir m_dir;
    QProcess m_process;
    QList<QByteArray> m_stalled;
    QByteArray m_failing;
    int m_stallMs;
    bool m_mounted = false;
};
