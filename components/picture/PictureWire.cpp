/*
 * Turns jobs and decoded pictures into byte arrays and back, and moves such messages over a socket
 * together with an optional file descriptor. Each encoder writes Magic first and then its fields
 * in a fixed order, which the matching decoder repeats; the two must be changed together. The
 * decoders check what they read and report failure by returning false. An image's pixels are not
 * written, only its size, format and line length, which decodePicture() hands back as an
 * ImageLayout. The socket functions know nothing of the contents.
 */
#include "PictureWire.h"

#include <QDataStream>
#include <QDateTime>
#include <QIODevice>
#include <QPointF>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace PictureWire {

namespace {

constexpr quint32 Magic = 0x51504435; // changes whenever a field does

// The order here must be that of the reading operator below, since the stream carries no field
// names.
QDataStream &operator<<(QDataStream &out, const FileIdentity &file)
{
    return out << file.device << file.inode << file.size << file.modifiedNs;
}

QDataStream &operator>>(QDataStream &in, FileIdentity &file)
{
    return in >> file.device >> file.inode >> file.size >> file.modifiedNs;
}

// A value that may be absent: whether it is there, then the value.
template <typename T> QDataStream &operator<<(QDataStream &out, const std::optional<T> &value)
{
    out << bool(value);
    return value ? out << *value : out;
}

template <typename T> QDataStream &operator>>(QDataStream &in, std::optional<T> &value)
{
    bool present = false;
    in >> present;
    // Cleared first, so that an absent value also replaces one the caller's object already held.
    value.reset();
    if (present) {
        T read{};
        in >> read;
        value = read;
    }
    return in;
}

QDataStream &operator<<(QDataStream &out, const PictureFacts &facts)
{
    return out << facts.formatName << facts.size << facts.cameraMake << facts.cameraModel
               << facts.lens << facts.taken << facts.exposure << facts.fNumber << facts.iso
               << facts.focalLength << facts.gps;
}

QDataStream &operator>>(QDataStream &in, PictureFacts &facts)
{
    return in >> facts.formatName >> facts.size >> facts.cameraMake >> facts.cameraModel >>
           facts.lens >> facts.taken >> facts.exposure >> facts.fNumber >> facts.iso >>
           facts.focalLength >> facts.gps;
}

} // namespace

QByteArray encodeJob(Command command, quint64 job, const PictureRequest &request)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << Magic << quint8(command) << job << request.path << request.box << qint32(request.page)
        << request.region << request.scale << request.memoryLimit << quint8(request.priority)
        << request.animationSession << request.coarse;
    return bytes;
}

bool decodeJob(const QByteArray &bytes, Command *command, quint64 *job, PictureRequest *request)
{
    // The fields are read straight into the caller's objects before anything is checked, so their
    // contents count only when true is returned.
    QDataStream in(bytes);
    quint32 magic = 0;
    quint8 kind = 0, priority = 0;
    qint32 page = 0;
    in >> magic >> kind >> *job >> request->path >> request->box >> page >> request->region >>
        request->scale >> request->memoryLimit >> priority >> request->animationSession >>
        request->coarse;
    request->page = page;
    request->priority = DecodePriority(priority);
    *command = Command(kind);
    // atEnd() refuses bytes left over after the last field, and the stream's status refuses a
    // message that ends too early. A command number outside the three known ones is refused as
    // well.
    return magic == Magic && in.status() == QDataStream::Ok && in.atEnd() &&
           (*command == Command::Decode || *command == Command::NextFrame ||
            *command == Command::Facts);
}

QByteArray encodePicture(const DecodedPicture &picture)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // A null image gives 0 for width and height, which decodePicture() takes as "no image";
    // failures travel this way.
    const QImage &image = picture.image;
    out << Magic << quint8(picture.kind) << qint32(image.width()) << qint32(image.height())
        << qint32(image.format()) << qint64(image.bytesPerLine()) << picture.fullSize
        << qint32(picture.pageCount) << qint32(picture.page) << picture.animation << picture.format
        << picture.frameDelay << picture.file << picture.animationSession << quint8(picture.failure)
        << qint32(picture.error) << picture.incomplete << picture.scalable << picture.formatName
        << picture.variant << picture.facts;
    return bytes;
}

bool decodePicture(const QByteArray &bytes, DecodedPicture *picture, ImageLayout *layout)
{
    QDataStream in(bytes);
    quint32 magic = 0;
    quint8 kind = 0, failure = 0;
    qint32 width = 0, height = 0, format = 0, pageCount = 0, page = 0, error = 0;
    qint64 bytesPerLine = 0;
    in >> magic >> kind >> width >> height >> format >> bytesPerLine >> picture->fullSize >>
        pageCount >> page >> picture->animation >> picture->format >> picture->frameDelay >>
        picture->file >> picture->animationSession >> failure >> error >> picture->incomplete >>
        picture->scalable >> picture->formatName >> picture->variant >> picture->facts;
    if (magic != Magic || in.status() != QDataStream::Ok || !in.atEnd())
        return false;
    // Checked before the casts below, so that neither enum receives a number it does not name. A
    // failure added to the end of PictureFailure needs LastPictureFailure moved along, or its
    // answers are refused here.
    if (kind > DecodedPicture::Failure || failure > quint8(LastPictureFailure))
        return false;
    picture->kind = DecodedPicture::Kind(kind);
    picture->pageCount = pageCount;
    picture->page = page;
    picture->failure = PictureFailure(failure);
    picture->error = error;
    layout->width = width;
    layout->height = height;
    layout->format = QImage::Format(format);
    layout->bytesPerLine = bytesPerLine;
    // Must come before the format check, because a null image has Format_Invalid and would be
    // refused there.
    if (width == 0 && height == 0)
        return true; // no image
    // Only the formats decoders hand over, laid out as QImage would.
    if (layout->format != QImage::Format_RGB32 &&
        layout->format != QImage::Format_ARGB32_Premultiplied &&
        layout->format != QImage::Format_ARGB32)
        return false;
    // Four bytes a pixel and at most 64 bytes of padding: a width of 100 needs a line of 400 to
    // 464 bytes. With sides of at most 1048576, ImageLayout::bytes() stays far within 64 bits.
    return width > 0 && height > 0 && width <= 1 << 20 && height <= 1 << 20 &&
           bytesPerLine >= qint64(width) * 4 && bytesPerLine <= qint64(width) * 4 + 64;
}

bool sendMessage(int socket, const QByteArray &bytes, int fd)
{
    iovec io{const_cast<char *>(bytes.constData()), size_t(bytes.size())};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    // Control data has to be aligned as a cmsghdr, which a plain char array does not promise.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    // The receiver gets a descriptor of its own for the same open file; fd stays open here and
    // remains the caller's to close.
    if (fd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        cmsghdr *header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
    }
    for (;;) {
        // MSG_NOSIGNAL makes a vanished peer an EPIPE error instead of a SIGPIPE, which by default
        // ends the process.
        const ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
        if (sent >= 0)
            return sent == bytes.size();
        if (errno != EINTR)
            return false;
    }
}

qint64 receiveMessage(int socket, QByteArray *bytes, int *fd, qint64 maxBytes)
{
    *fd = -1;
    bytes->resize(maxBytes);
    iovec io{bytes->data(), size_t(bytes->size())};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    // Room for four descriptors although one is expected, so that a few surplus ones arrive here
    // and can be closed.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    ssize_t received;
    do
        received = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    while (received < 0 && errno == EINTR);
    // Descriptors that arrived are already open in this process. Each one must end up in *fd or be
    // closed, or it leaks; from a successful return on, *fd belongs to the caller.
    for (cmsghdr *header = CMSG_FIRSTHDR(&message); header;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        // cmsg_len counts the header too. Two descriptors make it CMSG_LEN(8), and taking off
        // CMSG_LEN(0) leaves 8 bytes, so count is 2.
        const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int passed;
            std::memcpy(&passed, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
            if (*fd < 0)
                *fd = passed;
            else
                ::close(passed); // only one is ever expected
        }
    }
    // A datagram cut short cannot be completed by another read, as its remainder is discarded. It
    // is treated as an error, and the descriptor that came with it is closed.
    if (received < 0 || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC))) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
        bytes->clear();
        return received == 0 ? 0 : -1;
    }
    bytes->truncate(received);
    return received;
}

} // namespace PictureWire
