// The decoding process: takes jobs from the viewer over the socket on
// descriptor 3, decodes the file whose descriptor comes with each, and writes
// the picture into the shared memory on descriptor 4. It holds at most one
// animation open, to hand out its frames one by one at the size shown.

#include "DecodeProgress.h"
#include "GraphicsMagick.h"
#include "PictureDecode.h"
#include "PictureWire.h"
#include "WorkerSandbox.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImageReader>
#include <QLoggingCategory>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>
#ifdef QUILLOM_DECODER_TEST_HOOKS
#include <fcntl.h>
#include <sys/socket.h>
#include <vector>
#endif

namespace {

constexpr int Socket = 3;
constexpr int SharedMemory = 4;
constexpr int CpuSecondsPerPicture = 20;

// The memory shared with the viewer, grown as pictures need and kept.
class SharedPixels
{
public:
    uchar *reserve(size_t bytes)
    {
        if (bytes <= m_size)
            return m_map;
        const size_t size = (bytes + (1 << 20) - 1) & ~size_t((1 << 20) - 1);
        if (::ftruncate(SharedMemory, off_t(size)) != 0)
            return nullptr;
        if (m_map)
            ::munmap(m_map, m_size);
        void *map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, SharedMemory, 0);
        m_map = map == MAP_FAILED ? nullptr : static_cast<uchar *>(map);
        m_size = m_map ? size : 0;
        return m_map;
    }

private:
    uchar *m_map = nullptr;
    size_t m_size = 0;
};

// An animation's frames, decoded at the size it is shown.
class Animation
{
public:
    // Takes over the picture's bytes; its image becomes the first frame at size.
    bool open(quint64 id, DecodedPicture &picture, const PictureRequest &request)
    {
        m_id = id;
        m_data = std::move(picture.animation);
        picture.animation.clear();
        m_format = picture.format;
        m_fullSize = picture.fullSize;
        m_size = PictureTargetSize(picture.fullSize, request.box, request.memoryLimit);
        m_frames = 0;
        rewind();
        return next(picture);
    }

    bool next(DecodedPicture &picture)
    {
        QImage image = m_reader ? m_reader->read() : QImage();
        if (image.isNull() && m_frames > 0) {
            rewind(); // from the start again, as browsers loop
            image = m_reader->read();
        }
        if (image.isNull())
            return false;
        ++m_frames;
        picture.kind = DecodedPicture::Picture;
        picture.fullSize = m_fullSize;
        image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                : QImage::Format_RGB32);
        picture.image = std::move(image);
        picture.frameDelay = qMax(0, m_reader->nextImageDelay());
        return true;
    }

    quint64 id() const { return m_id; }

private:
    void rewind()
    {
        m_frames = 0;
        m_reader.reset();
        m_buffer.close();
        m_buffer.setBuffer(&m_data);
        m_buffer.open(QIODevice::ReadOnly);
        m_reader = std::make_unique<QImageReader>(&m_buffer, m_format);
        m_reader->setDecideFormatFromContent(false);
        m_reader->setScaledSize(m_size);
    }

    quint64 m_id = 0;
    QByteArray m_data;
    QByteArray m_format;
    QSize m_size;
    QSize m_fullSize;
    QBuffer m_buffer;
    std::unique_ptr<QImageReader> m_reader;
    int m_frames = 0;
};

// Hands the rows decoded so far to the viewer, copying into the shared memory
// only those new since the last hand-over.
class BandSender : public DecodeProgress
{
public:
    BandSender(SharedPixels &shared, quint64 job) : m_shared(shared), m_job(job) {}

    bool passReady(const QImage &image, const QSize &fullSize) override
    {
        m_sent = 0;
        m_passes = true;
        return send(image, image.height(), fullSize, true);
    }

    bool rowsReady(const QImage &image, int rows, const QSize &fullSize) override
    {
        return send(image, rows, fullSize, false);
    }

    // The rows of image already in the shared memory, where the answer's
    // pixels then go; 0 when the answer is written whole.
    int rowsInPlace(const QImage &image) const
    {
        if (m_failed || m_passes || image.size() != m_size || image.format() != m_format)
            return 0;
        return m_sent;
    }

private:
    bool send(const QImage &image, int rows, const QSize &fullSize, bool wholePass)
    {
        if (m_failed)
            return true;
        if ((m_sent > 0 || m_passes) && !m_size.isEmpty() &&
            (image.size() != m_size || image.format() != m_format)) {
            m_failed = true; // not the picture begun: shown whole at the end
            return true;
        }
        const qint64 line = image.bytesPerLine();
        uchar *map = m_shared.reserve(size_t(PictureWire::BandPixelOffset + image.sizeInBytes()));
        if (!map) {
            m_failed = true;
            return true;
        }
        std::memcpy(map + PictureWire::BandPixelOffset + m_sent * line, image.constScanLine(m_sent),
                    size_t((rows - m_sent) * line));
        m_sent = rows;
        m_size = image.size();
        m_format = image.format();
        PictureWire::Reply message;
        message.job = m_job;
        message.pixelOffset = PictureWire::BandPixelOffset;
        message.pixelBytes = quint64(image.sizeInBytes());
        message.rowsReady = rows;
        message.width = image.width();
        message.height = image.height();
        message.format = int(image.format());
        message.bytesPerLine = line;
        message.fullWidth = fullSize.width();
        message.fullHeight = fullSize.height();
        message.wholePass = wholePass ? 1 : 0;
        m_failed = !PictureWire::sendMessage(
            Socket, QByteArray(reinterpret_cast<const char *>(&message), sizeof(message)));
        return true;
    }

    SharedPixels &m_shared;
    quint64 m_job;
    int m_sent = 0;
    QSize m_size;
    QImage::Format m_format = QImage::Format_Invalid;
    bool m_failed = false;
    bool m_passes = false; // rows were replaced: the answer writes them all
};

#ifdef QUILLOM_DECODER_TEST_HOOKS
// Files that make this build of the worker misbehave as a broken decoder
// would; the shipped worker has no such hooks.
bool testHook(int fd, DecodedPicture *picture)
{
    char head[512] = {};
    if (::pread(fd, head, sizeof(head) - 1, 0) <= 0)
        return false;
    const QByteArray what(head);
    if (what.startsWith("QUILLOM-TEST-CRASH")) {
        // A plain crash, not one a sanitizer would report as a finding.
        ::signal(SIGSEGV, SIG_DFL);
        ::raise(SIGSEGV);
    }
    if (what.startsWith("QUILLOM-TEST-HANG")) {
        volatile quint64 spins = 0;
        for (;;)
            spins = spins + 1;
    }
    if (what.startsWith("QUILLOM-TEST-HOG")) {
        // Up to 4 GB, touched: the limit must stop it well before.
        std::vector<std::unique_ptr<char[]>> blocks;
        for (int i = 0; i < 64; ++i) {
            blocks.emplace_back(new char[64 << 20]);
            std::memset(blocks.back().get(), 1, 64 << 20);
        }
        *picture = DecodedPicture::failed(PictureFailure::None);
        return true;
    }
    if (what.startsWith("QUILLOM-TEST-BANDS")) {
        // A picture that arrives in three bands of rows, red, green and blue,
        // slow enough to be seen between them.
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::white);
        const QRgb colours[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)};
        for (int band = 0; band < 3; ++band) {
            QThread::msleep(400);
            for (int y = band * 16; y < band * 16 + 16; ++y)
                std::fill_n(reinterpret_cast<QRgb *>(image.scanLine(y)), 64, colours[band]);
            if (band < 2 && DecodeProgressScope::current())
                DecodeProgressScope::current()->rowsReady(image, band * 16 + 16, QSize(128, 96));
        }
        picture->kind = DecodedPicture::Picture;
        picture->image = image;
        picture->fullSize = QSize(128, 96);
        return true;
    }
    if (what.startsWith("QUILLOM-TEST-SLOW")) {
        // A good picture that takes its time, long enough to be killed under.
        QThread::msleep(1500);
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(qRgb(0, 128, 0));
        picture->kind = DecodedPicture::Picture;
        picture->image = image;
        picture->fullSize = image.size();
        return true;
    }
    if (what.startsWith("QUILLOM-TEST-NOISY")) {
        // As a library that complains about every record of a damaged file.
        for (int i = 0; i < 100000; ++i)
            std::fprintf(stderr, "bad record\n");
        for (int i = 0; i < 20000; ++i)
            std::fprintf(stderr, "bad record at offset %d\n", i);
        std::fflush(stderr);
        *picture = DecodedPicture::failed(PictureFailure::Corrupt);
        return true;
    }
    if (what.startsWith("QUILLOM-TEST-STOP")) {
        // A pooled thread waiting for work, as after Qt's threaded scaling,
        // then the whole process stopped as the pool stops an overtaken
        // decode; the test continues it.
        QSemaphore ran;
        QThreadPool::globalInstance()->start([&ran] { ran.release(); });
        ran.acquire();
        QThread::msleep(50); // back in its timed wait
        ::kill(::getpid(), SIGSTOP);
        *picture = DecodedPicture::failed(PictureFailure::None);
        picture->format = "went on";
        return true;
    }
    if (what.startsWith("QUILLOM-TEST-ESCAPE")) {
        // What the sandbox answers to a way out: the errno of each attempt.
        const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
        const int socketError = sock < 0 ? errno : 0;
        const int file = ::open("/tmp/quillom-escape-test", O_WRONLY | O_CREAT, 0600);
        const int createError = file < 0 ? errno : 0;
        // The rest of the line names a file of the user's to read.
        const QByteArray secret = what.mid(what.indexOf(' ') + 1).trimmed();
        const int readable = ::open(secret.constData(), O_RDONLY);
        const int readError = readable < 0 ? errno : 0;
        *picture = DecodedPicture::failed(PictureFailure::None);
        picture->format = QByteArray("socket=") + QByteArray::number(socketError) +
                          " create=" + QByteArray::number(createError) +
                          " read=" + QByteArray::number(readError);
        return true;
    }
    return false;
}
#endif

// rowsInPlace: rows of the picture handed over before, at BandPixelOffset.
bool reply(SharedPixels &shared, quint64 job, const DecodedPicture &picture, int rowsInPlace = 0)
{
    const QByteArray header = PictureWire::encodePicture(picture);
    PictureWire::Reply message;
    message.job = job;
    message.headerBytes = quint64(header.size());
    message.pixelOffset = (message.headerBytes + 63) & ~quint64(63);
    message.pixelBytes = picture.image.isNull() ? 0 : quint64(picture.image.sizeInBytes());
    if (message.pixelOffset > PictureWire::BandPixelOffset)
        rowsInPlace = 0;
    if (rowsInPlace > 0)
        message.pixelOffset = PictureWire::BandPixelOffset;
    uchar *map = shared.reserve(size_t(message.pixelOffset + message.pixelBytes));
    if (!map)
        return false;
    std::memcpy(map, header.constData(), size_t(header.size()));
    const qsizetype skipped = qsizetype(rowsInPlace) * picture.image.bytesPerLine();
    if (message.pixelBytes)
        std::memcpy(map + message.pixelOffset + skipped, picture.image.constBits() + skipped,
                    message.pixelBytes - quint64(skipped));
    return PictureWire::sendMessage(
        Socket, QByteArray(reinterpret_cast<const char *>(&message), sizeof(message)));
}

} // namespace

#ifdef QUILLOM_SANITIZE
// In place of the address-space limit, which AddressSanitizer cannot run
// under: its resident-memory limit, which ends the process as that one would.
// No leak check at exit: it needs ptrace, which the system-call filter kills.
extern "C" const char *__asan_default_options()
{
    return "hard_rss_limit_mb=1024:detect_leaks=0:allocator_may_return_null=1";
}
#endif

int main(int argc, char *argv[])
{
    // Dies with the viewer, even if the viewer went before this line.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (argc < 2 || ::getppid() != QByteArray(argv[1]).toInt())
        return 1;
    ::close_range(SharedMemory + 1, ~0U, 0);
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN); // a write beyond the file size limit fails instead

    // Fonts for SVG and EMF text need a GUI application, on no screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_RUNTIME_DIR", qgetenv("TMPDIR"));
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    // WMF and EMF numbers are written as text and read back with a point.
    std::setlocale(LC_NUMERIC, "C");
    // Its font map is written while writing is allowed; its own limits are
    // set after its start, which reads its defaults.
    GraphicsMagick::limitResources(WorkerSandbox::addressSpaceLimit());
    // GraphicsMagick catches these to tidy up and exit: a worker ended from
    // outside must end by the signal, for the pool to tell it from a failure.
    for (const int ending : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
        ::signal(ending, SIG_DFL);
    WorkerSandbox::applyLimits();
    // Every image plugin and the font list are loaded while files can still be
    // looked up freely.
    // Probing with no picture makes some readers complain; nothing is wrong.
    QLoggingCategory::setFilterRules(QStringLiteral("default.warning=false"));
    for (const QByteArray &format : QImageReader::supportedImageFormats()) {
        QByteArray zeros(64, '\0');
        QBuffer empty(&zeros);
        empty.open(QIODevice::ReadOnly);
        QImageReader(&empty, format).canRead();
    }
    QLoggingCategory::setFilterRules(QString());
    QFontDatabase::families();
    if (!WorkerSandbox::restrictFiles())
        qWarning("quillom-decoder: no Landlock; the user's files stay readable");
    if (!WorkerSandbox::enterSeccomp())
        qWarning("quillom-decoder: no seccomp filter; the other limits hold");

    SharedPixels shared;
    Animation animation;
    for (;;) {
        QByteArray message;
        int fd = -1;
        if (PictureWire::receiveMessage(Socket, &message, &fd) <= 0)
            return 0; // the viewer has gone
        PictureWire::Command command;
        quint64 job = 0;
        PictureRequest request;
        if (!PictureWire::decodeJob(message, &command, &job, &request)) {
            return 2;
        }
        WorkerSandbox::allowCpuSeconds(CpuSecondsPerPicture);
        DecodedPicture picture;
        bool lastJob = false;
        // Only a picture the user waits for, whole, is shown as it decodes.
        BandSender bands(shared, job);
        const bool inBands = command == PictureWire::Command::Decode &&
                             request.priority == DecodePriority::User && request.region.isEmpty();
        const DecodeProgressScope scope(inBands ? &bands : nullptr);
        try {
            if (command == PictureWire::Command::NextFrame) {
                if (animation.id() != request.serial || !animation.next(picture))
                    picture = DecodedPicture::failed(PictureFailure::Corrupt);
            } else if (fd < 0) {
                picture = DecodedPicture::failed(PictureFailure::ReadFailed, {}, EBADF);
#ifdef QUILLOM_DECODER_TEST_HOOKS
            } else if (testHook(fd, &picture)) {
#endif
            } else {
                picture = DecodePictureFile(fd, request);
                if (!picture.animation.isEmpty() && !animation.open(job, picture, request))
                    picture = DecodedPicture::failed(PictureFailure::Corrupt, picture.fullSize);
            }
        } catch (const std::bad_alloc &) {
            // Out of memory somewhere inside a library: nothing it holds can be
            // trusted any more.
            picture = DecodedPicture::failed(PictureFailure::DecoderFailed);
            lastJob = true;
        }
        if (fd >= 0)
            ::close(fd);
        picture.serial = request.serial;
        if (!reply(shared, job, picture, bands.rowsInPlace(picture.image)) &&
            !reply(shared, job, DecodedPicture::failed(PictureFailure::DecoderFailed)))
            return 3;
        if (lastJob)
            return 4;
    }
}
