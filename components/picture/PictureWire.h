#pragma once
// What the viewer and a decoding process say to each other. Every field of a
// request and of a decoded picture crosses here, in one place; pixels travel
// apart, through memory both processes map.

#include "PictureRequest.h"

#include <QByteArray>
#include <QImage>

namespace PictureWire {

enum class Command : quint8
{
    Decode = 1,    // with the picture file's descriptor
    NextFrame = 2, // of the animation the last Decode opened
    Facts = 3,     // what the file's header and EXIF/XMP say (DecodedPicture::facts)
};

// A decoded picture's pixels as laid out in the shared memory.
struct ImageLayout
{
    int width = 0;
    int height = 0;
    QImage::Format format = QImage::Format_Invalid;
    qint64 bytesPerLine = 0;

    qint64 bytes() const { return bytesPerLine * height; }
};

// The fixed-size message a decoding process answers with; the picture's header
// and pixels are in the shared memory.
struct Reply
{
    quint64 job = 0;
    quint64 headerBytes = 0; // the encoded picture, at offset 0
    quint64 pixelOffset = 0;
    quint64 pixelBytes = 0;
    // Non-zero: not the answer but the rows decoded so far, [0, rowsReady) of
    // the picture laid out as below at pixelOffset, with no header. The answer
    // that follows puts its pixels at the same offset, so that the rows handed
    // over stay where they are and only the rest is written.
    qint32 rowsReady = 0;
    qint32 width = 0;
    qint32 height = 0;
    qint32 format = 0;
    qint64 bytesPerLine = 0;
    qint32 fullWidth = 0;
    qint32 fullHeight = 0;
    // Non-zero: a pass of a progressive picture, all its rows anew; the
    // answer then writes all of its rows too.
    qint32 wholePass = 0;
};

// Where the pixels of a picture handed over in bands lie in the shared memory.
constexpr quint64 BandPixelOffset = 64 << 10;

QByteArray encodeJob(Command command, quint64 job, const PictureRequest &request);
bool decodeJob(const QByteArray &bytes, Command *command, quint64 *job, PictureRequest *request);

// Everything but the image's pixels, which the layout describes.
QByteArray encodePicture(const DecodedPicture &picture);
bool decodePicture(const QByteArray &bytes, DecodedPicture *picture, ImageLayout *layout);

// One datagram on a SOCK_SEQPACKET socket, with at most one descriptor.
bool sendMessage(int socket, const QByteArray &bytes, int fd = -1);
// The datagram's size, 0 when the peer has gone, -1 on an error; a descriptor
// that came with it is stored in fd (else -1), close-on-exec.
qint64 receiveMessage(int socket, QByteArray *bytes, int *fd, qint64 maxBytes = qint64(64) * 1024);

} // namespace PictureWire
