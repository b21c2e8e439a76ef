// Decoding a picture file in this process: what the decoding worker runs.

#include "PictureDecode.h"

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
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

DecodedPicture readFailure(int error)
{
    return PictureReadFailure(error);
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

DecodedPicture DecodePicture(const PictureRequest &request)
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
        return DecodePictureFile(file.fd(), request);
    }();
    result.serial = request.serial;
    return result;
}

namespace {
// Within the decoder worker's address-space limit, with room to decode.
constexpr qint64 MaxMappedFileBytes = qint64(512) << 20;
} // namespace

DecodedPicture DecodePictureFile(int fd, const PictureRequest &request)
{
    DecodedPicture result = [fd, &request] {
        struct stat info;
        if (::fstat(fd, &info) != 0)
            return readFailure(errno);
        if (S_ISDIR(info.st_mode))
            return DecodedPicture::failed(PictureFailure::IsDirectory);
        if (!S_ISREG(info.st_mode))
            return DecodedPicture::failed(PictureFailure::NotRegular);
        if (info.st_size == 0)
            return DecodedPicture::failed(PictureFailure::EmptyFile);

        QByteArray head, tail;
        if (!readAt(fd, 0, qMin<qint64>(info.st_size, PictureHeadSize), head))
            return readFailure(errno);
        if (head.isEmpty())
            return DecodedPicture::failed(PictureFailure::EmptyFile);
        if (info.st_size > 26 && !readAt(fd, info.st_size - 26, 26, tail))
            return readFailure(errno);

        const PictureFormat format = DetectPictureFormat(head, tail);
        if (format == PictureFormat::None) {
            if (looksBinary(head))
                return DecodedPicture::failed(PictureFailure::UnknownKind);
            DecodedPicture page;
            page.kind = DecodedPicture::Page;
            return page;
        }
        // Mapped, not read: the streaming decoders then hold only the rows they
        // work on, and a picture larger than memory costs its shown size.
        if (info.st_size > MaxMappedFileBytes)
            return DecodedPicture::failed(PictureFailure::FileTooLarge);
        void *mapped = ::mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped == MAP_FAILED) {
            // Files that cannot be mapped are read within the budget.
            if (info.st_size > qMax<qint64>(request.memoryLimit, 64 << 20))
                return DecodedPicture::failed(PictureFailure::FileTooLarge);
            QByteArray data;
            if (!readAt(fd, 0, info.st_size, data))
                return readFailure(errno);
            return decodeAs(format, data, request);
        }
        ::madvise(mapped, size_t(info.st_size), MADV_SEQUENTIAL);
        DecodedPicture picture = decodeAs(
            format, QByteArray::fromRawData(static_cast<const char *>(mapped), info.st_size),
            request);
        // Whatever keeps the file's bytes must own a copy before the mapping goes.
        if (!picture.animation.isEmpty())
            picture.animation = QByteArray(picture.animation.constData(), picture.animation.size());
        ::munmap(mapped, size_t(info.st_size));
        return picture;
    }();
    result.serial = request.serial;
    return result;
}
