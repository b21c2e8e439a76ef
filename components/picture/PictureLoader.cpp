#include "PictureLoader.h"

#include "BmpStreamDecoder.h"
#include "EmfPictureDecoder.h"
#include "FileHandle.h"
#include "FileSystem.h"
#include "JpegPictureDecoder.h"
#include "MagickPictureDecoder.h"
#include "PathText.h"
#include "PictureFormat.h"
#include "PngStreamDecoder.h"
#include "QtPictureDecoder.h"
#include "TiffStreamDecoder.h"

#include <QThreadPool>
#include <QtConcurrent>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QSize PictureTargetSize(const QSize &fullSize, const QSize &box, qint64 limit)
{
    QSize target = fullSize;
    if (box.isValid() && !box.isEmpty() &&
        (fullSize.width() > box.width() || fullSize.height() > box.height()))
        target = fullSize.scaled(box, Qt::KeepAspectRatio);
    const double pixels = double(target.width()) * target.height();
    const double allowed = double(limit) / 4;
    if (pixels > allowed) {
        const double factor = std::sqrt(allowed / pixels);
        target = QSize(int(target.width() * factor), int(target.height() * factor));
    }
    return target.expandedTo(QSize(1, 1));
}

namespace {

// One pool for every browser area: decoding may use one core, the GUI keeps
// the other.
QThreadPool &decodePool()
{
    static QThreadPool pool;
    static const bool once = (pool.setMaxThreadCount(1), true);
    Q_UNUSED(once);
    return pool;
}

DecodedPicture readFailure(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return DecodedPicture::failed(PictureFailure::NotFound);
    case EACCES:
    case EPERM:
        return DecodedPicture::failed(PictureFailure::AccessDenied);
    default:
        return DecodedPicture::failed(PictureFailure::ReadFailed, {}, error);
    }
}

// Reads up to length bytes at offset; false with errno set on failure.
bool readAt(int fd, qint64 offset, qint64 length, QByteArray &out)
{
    out.resize(length);
    qint64 done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, out.data() + done, size_t(length - done), offset + done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            break; // the file shrank meanwhile
        done += n;
    }
    out.truncate(done);
    return true;
}

bool looksBinary(const QByteArray &head)
{
    if (head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF"))
        return false; // UTF-16 text
    if (head.startsWith("%PDF-"))
        return false; // the web engine may have a viewer for it
    return head.contains('\0');
}

// Which decoder takes which format.
DecodedPicture decodeAs(PictureFormat format, const QByteArray &data, const PictureRequest &request)
{
    switch (format) {
    case PictureFormat::Pcx:
    case PictureFormat::Tga:
    case PictureFormat::Wmf:
        return MagickPictureDecoder::decode(data, format, request);
    case PictureFormat::Emf:
        return EmfPictureDecoder::decode(data, request);
    case PictureFormat::Jpeg:
        return JpegPictureDecoder::decode(data, request);
    case PictureFormat::Png:
        if (PngStreamDecoder::canStream(data))
            return PngStreamDecoder::decode(data, request);
        return QtPictureDecoder::decode(data, format, request);
    case PictureFormat::Tiff:
        if (auto picture = TiffStreamDecoder::decode(data, request))
            return *picture;
        return QtPictureDecoder::decode(data, format, request);
    case PictureFormat::Bmp:
        if (auto picture = BmpStreamDecoder::decode(data, request))
            return *picture;
        return QtPictureDecoder::decode(data, format, request);
    default:
        return QtPictureDecoder::decode(data, format, request);
    }
}

} // namespace

PictureLoader::PictureLoader(QObject *parent) : QObject(parent)
{
    connect(&m_watcher, &QFutureWatcher<DecodedPicture>::finished, this, &PictureLoader::finished);
}

PictureLoader::~PictureLoader() = default;

void PictureLoader::load(const PictureRequest &request)
{
    m_latest = request.serial;
    m_waiting = request;
    if (!m_running)
        startNext();
}

void PictureLoader::cancel()
{
    m_waiting.reset();
    m_latest = 0;
}

void PictureLoader::startNext()
{
    if (!m_waiting)
        return;
    const PictureRequest request = *m_waiting;
    m_waiting.reset();
    m_running = true;
    m_watcher.setFuture(QtConcurrent::run(&decodePool(), &PictureLoader::decode, request));
}

void PictureLoader::finished()
{
    m_running = false;
    const DecodedPicture picture = m_watcher.result();
    startNext();
    if (picture.serial == m_latest && m_latest != 0)
        emit loaded(picture);
}

DecodedPicture PictureLoader::decode(const PictureRequest &request)
{
    DecodedPicture result = [&request] {
        const QByteArray name = PathToBytes(request.path);
        if (name.isEmpty())
            return DecodedPicture::failed(PictureFailure::NotFound);
        // Non-blocking, so that a FIFO handed over by mistake cannot hang the decode.
        const FileHandle file(
            ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (file.fd() < 0)
            return readFailure(errno);
        struct stat info;
        if (::fstat(file.fd(), &info) != 0)
            return readFailure(errno);
        if (S_ISDIR(info.st_mode))
            return DecodedPicture::failed(PictureFailure::IsDirectory);
        if (!S_ISREG(info.st_mode))
            return DecodedPicture::failed(PictureFailure::NotRegular);
        if (info.st_size == 0)
            return DecodedPicture::failed(PictureFailure::EmptyFile);

        QByteArray head, tail;
        if (!readAt(file.fd(), 0, qMin<qint64>(info.st_size, PictureHeadSize), head))
            return readFailure(errno);
        if (head.isEmpty())
            return DecodedPicture::failed(PictureFailure::EmptyFile);
        if (info.st_size > 26 && !readAt(file.fd(), info.st_size - 26, 26, tail))
            return readFailure(errno);

        const PictureFormat format = DetectPictureFormat(head, tail);
        if (format == PictureFormat::None) {
            if (looksBinary(head))
                return DecodedPicture::failed(PictureFailure::UnknownKind);
            DecodedPicture page;
            page.kind = DecodedPicture::Page;
            return page;
        }
        // A picture file larger than the budget would not decode within it.
        if (info.st_size > qMax<qint64>(request.memoryLimit, 64 << 20))
            return DecodedPicture::failed(PictureFailure::FileTooLarge);
        QByteArray data;
        if (!readAt(file.fd(), 0, info.st_size, data))
            return readFailure(errno);

        return decodeAs(format, data, request);
    }();
    result.serial = request.serial;
    return result;
}
