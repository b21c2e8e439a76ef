// The decoding process: takes jobs from the viewer over the socket on
// descriptor 3, decodes the file whose descriptor comes with each, and writes
// the picture into the shared memory on descriptor 4. It holds at most one
// animation open, to hand out its frames one by one at the size shown.

#include "Animation.h"
#include "BandSender.h"
#include "GraphicsMagick.h"
#include "PictureDecode.h"
#include "PictureFactsReader.h"
#include "PictureWire.h"
#include "SharedPixels.h"
#include "WorkerSandbox.h"
#ifdef QUILLOM_DECODER_TEST_HOOKS
#include "TestHooks.h"
#endif

#include <QBuffer>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImageReader>
#include <QLoggingCategory>
#include <clocale>
#include <csignal>
#include <malloc.h>
#include <new>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

constexpr int Socket = 3;
constexpr int SharedMemory = 4;
constexpr int CpuSecondsPerPicture = 20;
// Freed memory the heap may keep between jobs.
constexpr size_t KeptHeapBytes = size_t(8) << 20;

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

    SharedPixels shared(SharedMemory);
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
        BandSender bands(Socket, shared, job);
        const bool inBands = command == PictureWire::Command::Decode &&
                             request.priority == DecodePriority::User && request.region.isEmpty();
        const DecodeProgressScope scope(inBands ? &bands : nullptr);
        try {
            if (command == PictureWire::Command::NextFrame) {
                if (animation.id() != request.animationSession || !animation.next(picture))
                    picture = DecodedPicture::failed(PictureFailure::Corrupt);
            } else if (fd < 0) {
                picture = DecodedPicture::failed(PictureFailure::ReadFailed, {}, EBADF);
#ifdef QUILLOM_DECODER_TEST_HOOKS
            } else if (TestHook(fd, &picture)) {
#endif
            } else if (command == PictureWire::Command::Facts) {
                picture = PictureFactsReader::readFile(fd);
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
        if (!SendPicture(Socket, shared, job, picture, bands.rowsInPlace(picture.image)) &&
            !SendPicture(Socket, shared, job,
                         DecodedPicture::failed(PictureFailure::DecoderFailed)))
            return 3;
        if (lastJob)
            return 4;
        // Freed buffers under glibc's mmap threshold (which grows up to 32 MB
        // as big blocks are freed) stay in the heap: the worker would keep a
        // big picture's memory until it ends.
        picture = {};
        if (::mallinfo2().fordblks > KeptHeapBytes)
            ::malloc_trim(0);
    }
}
