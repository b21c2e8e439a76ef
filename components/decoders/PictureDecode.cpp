// Decoding a picture file in this process: what the decoding worker runs.

#include "PictureDecode.h"

#include "FileHandle.h"
#include "PathText.h"
#include "PictureFormat.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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
            return PictureReadFailure(errno);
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
            return PictureReadFailure(errno);
        if (S_ISDIR(info.st_mode))
            return DecodedPicture::failed(PictureFailure::IsDirectory);
        if (!S_ISREG(info.st_mode))
            return DecodedPicture::failed(PictureFailure::NotRegular);
        if (info.st_size == 0)
            return DecodedPicture::failed(PictureFailure::EmptyFile);

        QByteArray head, tail;
        if (!readAt(fd, 0, qMin<qint64>(info.st_size, PictureHeadSize), head))
            return PictureReadFailure(errno);
        if (head.isEmpty())
            return DecodedPicture::failed(PictureFailure::EmptyFile);
        if (info.st_size > 26 && !readAt(fd, info.st_size - 26, 26, tail))
            return PictureReadFailure(errno);

        const PictureFormat *format = DetectPictureFormat(head, tail);
        if (!format) {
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
                return PictureReadFailure(errno);
            return DecodeAs(*format, data, request);
        }
        ::madvise(mapped, size_t(info.st_size), MADV_SEQUENTIAL);
        DecodedPicture picture = DecodeAs(
            *format, QByteArray::fromRawData(static_cast<const char *>(mapped), info.st_size),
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
