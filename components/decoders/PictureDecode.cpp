// Decoding a picture file in this process: what the decoding worker runs.

#include "PictureDecode.h"

#include "FileHandle.h"
#include "PathText.h"
#include "PictureFormat.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <optional>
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
    return result;
}

namespace {
// Within the decoder worker's address-space limit, with room to decode.
constexpr qint64 MaxMappedFileBytes = qint64(512) << 20;

// A page of a mapped file that its disk cannot give (a share that died
// mid-read, a bad sector) or that has gone (the file cut short meanwhile)
// raises SIGBUS where it is touched. The handler puts zeros in place of it and
// of the rest of the file, and notes why: the decode runs out on them, and its
// answer says the file could not be read instead of the process dying as if
// the file had broken the decoder.
struct MappedFile
{
    std::atomic<bool> taken{false};
    std::atomic<char *> start{nullptr}; // set last, cleared first
    size_t length = 0;
    int fd = -1;
    std::atomic<int> error{0}; // errno of the failed page; -1: beyond the file's end
};

MappedFile mappedFiles[8]; // decodes at once in one process
size_t pageSize = 4096;
struct sigaction previousBusAction;

void onBusError(int signal, siginfo_t *info, void *)
{
    const int savedErrno = errno;
    char *const at = static_cast<char *>(info->si_addr);
    const bool fault = info->si_code > 0; // not sent by someone
    for (MappedFile &file : mappedFiles) {
        char *const start = file.start.load(std::memory_order_acquire);
        if (!fault || !start || at < start || at >= start + file.length)
            continue;
        const size_t offset = size_t(at - start) / pageSize * pageSize;
        // The same bytes asked of the descriptor tell why.
        char byte;
        ssize_t n;
        do
            n = ::pread(file.fd, &byte, 1, off_t(offset));
        while (n < 0 && errno == EINTR);
        int none = 0;
        file.error.compare_exchange_strong(none, n < 0 ? errno : n == 0 ? -1 : EIO);
        const size_t rest = (file.length - offset + pageSize - 1) / pageSize * pageSize;
        if (::mmap(start + offset, rest, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
                   0) != MAP_FAILED) {
            errno = savedErrno;
            return; // the access is made again, on zeros
        }
        break;
    }
    // Not a page of ours: to whatever was there before, the fault coming
    // again on return, a signal sent being sent again.
    ::sigaction(SIGBUS, &previousBusAction, nullptr);
    if (!fault)
        ::raise(signal);
    errno = savedErrno;
}

// Watches over one mapped file while it is decoded.
class MappedFileGuard
{
public:
    MappedFileGuard(int fd, const void *start, size_t length)
    {
        static std::once_flag installed;
        std::call_once(installed, [] {
            pageSize = size_t(::sysconf(_SC_PAGESIZE));
            struct sigaction action = {};
            action.sa_sigaction = onBusError;
            action.sa_flags = SA_SIGINFO | SA_ONSTACK;
            sigemptyset(&action.sa_mask);
            ::sigaction(SIGBUS, &action, &previousBusAction);
        });
        for (MappedFile &file : mappedFiles) {
            if (file.taken.exchange(true))
                continue;
            file.fd = fd;
            file.length = length;
            file.error = 0;
            file.start.store(static_cast<char *>(const_cast<void *>(start)),
                             std::memory_order_release);
            m_file = &file;
            return;
        }
    }
    ~MappedFileGuard()
    {
        if (!m_file)
            return;
        m_file->start.store(nullptr, std::memory_order_release);
        m_file->taken = false;
    }
    MappedFileGuard(const MappedFileGuard &) = delete;
    MappedFileGuard &operator=(const MappedFileGuard &) = delete;

    // What went wrong with the file's pages, if anything.
    std::optional<DecodedPicture> failure() const
    {
        const int error = m_file ? m_file->error.load() : 0;
        if (error > 0)
            return PictureReadFailure(error);
        if (error < 0)
            return DecodedPicture::failed(PictureFailure::Corrupt);
        return std::nullopt;
    }

private:
    MappedFile *m_file = nullptr;
};

} // namespace

std::optional<DecodedPicture> NotAPictureFile(int fd, qint64 *size)
{
    struct stat info = {};
    if (::fstat(fd, &info) != 0)
        return PictureReadFailure(errno);
    if (S_ISDIR(info.st_mode))
        return DecodedPicture::failed(PictureFailure::IsDirectory);
    if (!S_ISREG(info.st_mode))
        return DecodedPicture::failed(PictureFailure::NotRegular);
    *size = info.st_size;
    return std::nullopt;
}

DecodedPicture DecodePictureFile(int fd, const PictureRequest &request)
{
    DecodedPicture result = [fd, &request] {
        qint64 size = 0;
        if (auto refused = NotAPictureFile(fd, &size))
            return std::move(*refused);
        if (size == 0)
            return DecodedPicture::failed(PictureFailure::EmptyFile);

        QByteArray head, tail;
        if (!readAt(fd, 0, qMin<qint64>(size, PictureHeadSize), head))
            return PictureReadFailure(errno);
        if (head.isEmpty())
            return DecodedPicture::failed(PictureFailure::EmptyFile);
        if (size > 26 && !readAt(fd, size - 26, 26, tail))
            return PictureReadFailure(errno);

        const PictureFormat *format = DetectPictureFormat(head, tail);
        if (!format) {
            // A name that says picture on content of no kind read here: never
            // a page, and not a kind of file the viewer does not know.
            if (HasPictureName(request.path))
                return DecodedPicture::failed(PictureFailure::NotPicture);
            if (looksBinary(head))
                return DecodedPicture::failed(PictureFailure::UnknownKind);
            DecodedPicture page;
            page.kind = DecodedPicture::Page;
            return page;
        }
        // Mapped, not read: the streaming decoders then hold only the rows they
        // work on, and a picture larger than memory costs its shown size.
        if (size > MaxMappedFileBytes)
            return DecodedPicture::failed(PictureFailure::FileTooLarge);
        void *mapped = ::mmap(nullptr, size_t(size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped == MAP_FAILED) {
            // Files that cannot be mapped are read within the budget.
            if (size > qMax<qint64>(request.memoryLimit, 64 << 20))
                return DecodedPicture::failed(PictureFailure::FileTooLarge);
            QByteArray data;
            if (!readAt(fd, 0, size, data))
                return PictureReadFailure(errno);
            return DecodeAs(*format, data, request);
        }
        ::madvise(mapped, size_t(size), MADV_SEQUENTIAL);
        DecodedPicture picture;
        {
            const MappedFileGuard guard(fd, mapped, size_t(size));
            picture = DecodeAs(
                *format, QByteArray::fromRawData(static_cast<const char *>(mapped), size), request);
            // Whatever keeps the file's bytes must own a copy before the mapping goes.
            if (!picture.animation.isEmpty())
                picture.animation =
                    QByteArray(picture.animation.constData(), picture.animation.size());
            if (std::optional<DecodedPicture> failed = guard.failure())
                picture = *failed;
        }
        ::munmap(mapped, size_t(size));
        return picture;
    }();
    return result;
}
