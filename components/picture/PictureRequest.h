#pragma once
// What the browser area asks of a picture decode, and what it gets back.

#include "PictureFacts.h"

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <optional>

// A decode the user waits for goes before one made in advance.
enum class DecodePriority : quint8
{
    Prefetch,
    User,
};

// The default budget: 64 megapixels of 32-bit pixels.
constexpr qint64 DefaultPictureMemoryLimit = qint64(256) << 20;

struct PictureRequest
{
    QString path; // a path QString (see PathText.h)
    QSize box;    // fit within this many device pixels; invalid: full size
    int page = 0; // of a picture with several pages
    qint64 memoryLimit = DefaultPictureMemoryLimit; // bytes of decoded pixels a decode may use
    DecodePriority priority = DecodePriority::User;
    // Of the full-size picture, decoded at full size; empty: all of it. Of a
    // drawing (DecodedPicture::scalable), in the pixels of the drawing drawn at
    // scale times its own size, and drawn so.
    QRect region;
    double scale = 1.0;
    // Of a next-frame job: the animation whose frame is wanted
    // (DecodedPicture::animationSession).
    quint64 animationSession = 0;
    // Seen in passing: a decoder that gets a size between the box's fit and
    // twice it for less work than the fit (a JPEG's DCT scale) may answer it.
    bool coarse = false;
};

// Tells one version of a file from another: a cached picture of a file changed
// since is never shown for it.
struct FileIdentity
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;

    bool isNull() const { return device == 0 && inode == 0; }
    friend bool operator==(const FileIdentity &, const FileIdentity &) = default;
};

// Why a picture cannot be shown. Decoding only names the reason; the browser
// area words it for the user.
enum class PictureFailure : quint8
{
    None,
    NotFound,
    AccessDenied,
    ReadFailed, // with the system's error number
    IsDirectory,
    NotRegular,
    EmptyFile,
    Corrupt,
    UnknownKind,
    TooLarge, // with the picture's own size
    FileTooLarge,
    DecoderFailed, // the decoding process crashed, ran out of its limits or of time
    NoAnswer,      // the disk did not answer in time (a dead share, a dying disk)
    NotPicture,    // a picture's name on content of another kind
    SymlinkLoop,
    KilledFromOutside, // its decoding process, and the one that tried again, were killed
    Unsupported,       // a valid file in a variant not read here, named in variant
};
constexpr PictureFailure LastPictureFailure = PictureFailure::Unsupported;

struct DecodedPicture
{
    enum Kind
    {
        Picture,
        Page,
        Failure
    };
    Kind kind = Failure;
    QImage image;   // at the size asked for, or smaller
    QSize fullSize; // its own size, the right way up
    int pageCount = 1;
    int page = 0;
    QByteArray animation; // the file's bytes, kept only for a picture that moves
    QByteArray format;    // the Qt reader's name for an animation
    std::optional<int>
        frameDelay;               // ms until the next frame of an animation; none: it does not move
    FileIdentity file;            // the version of the file decoded
    quint64 animationSession = 0; // where the next frames come from (see DecodePool)
    PictureFailure failure = PictureFailure::None;
    int error = 0;           // errno of a failed read (ReadFailed)
    bool incomplete = false; // the file ends early: only the part that arrived is shown
    // A drawing: sharp at any size, a region of it asked at the scale shown.
    bool scalable = false;
    // Of an Unsupported failure: the format's name and, where known, the
    // variant, as the user would know them ("TIFF", "BigTIFF").
    QString formatName;
    QString variant;
    PictureFacts facts; // the answer to a facts job (PictureWire::Command::Facts)

    static DecodedPicture unsupported(const QString &formatName, const QString &variant = {})
    {
        DecodedPicture result = failed(PictureFailure::Unsupported);
        result.formatName = formatName;
        result.variant = variant;
        return result;
    }
    static DecodedPicture failed(PictureFailure why, QSize fullSize = {}, int error = 0)
    {
        DecodedPicture result;
        result.failure = why;
        result.fullSize = fullSize;
        result.error = error;
        return result;
    }
};

// The size to decode a picture of fullSize at so that it fits box (no larger
// than its own size) and its 32-bit pixels stay within limit.
QSize PictureTargetSize(const QSize &fullSize, const QSize &box, qint64 limit);

// The pixels a picture of fullSize covers drawn at scale, those it covers
// in part too: the bounds of a drawing's region at that scale.
QSize PictureScaledSize(const QSize &fullSize, double scale);

// The failure a read or an open that set error means.
DecodedPicture PictureReadFailure(int error);

struct stat;
// The version of the file that info describes.
FileIdentity FileIdentityOfStat(const struct stat &info);
