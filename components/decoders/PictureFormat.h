#pragma once
// The picture formats this viewer knows, in one table (PictureFormatRows.h):
// how each is told from a file's first bytes (never from its name), which of
// Qt's readers reads it, which decoder of ours decodes it, and the MIME types
// and file names the desktop knows it by.

#include "PictureRequest.h"

#include <QByteArray>
#include <optional>
#include <span>

// What every decoder is: nothing when it leaves the picture to Qt's reader.
using PictureDecoder = std::optional<DecodedPicture> (*)(const QByteArray &data,
                                                         const PictureRequest &request);

struct PictureFormat
{
    const char *name;
    // Whether a file starting with head is of this format; tail is the file's
    // last bytes, where a TGA file may carry its footer.
    bool (*recognises)(const QByteArray &head, const QByteArray &tail);
    // Qt's name of its reader for the format; empty where Qt has none, or
    // where Qt's readers tell which of theirs from the content.
    const char *qtReader;
    // Ours; none where Qt's reader decodes every file of the format.
    PictureDecoder decode;
    // Space-separated; the first extension is the one its files are written with.
    const char *mimeTypes;
    const char *extensions;
    // Whether a file of the format may hold an animation.
    bool animates;
};

// How many leading bytes DetectPictureFormat wants to see.
constexpr qsizetype PictureHeadSize = 4096;

// Every format, in the order they are told apart.
std::span<const PictureFormat> PictureFormats();
// The format of the picture whose file starts with head and ends with tail;
// none when it is not a picture this viewer knows.
const PictureFormat *DetectPictureFormat(const QByteArray &head, const QByteArray &tail = {});
// Whether the last part of path ends in an extension of a format of the
// table (without regard to case): a name that says picture.
bool HasPictureName(const QString &path);
// The picture in data, of the given format: by its decoder, else Qt's reader.
DecodedPicture DecodeAs(const PictureFormat &format, const QByteArray &data,
                        const PictureRequest &request);
