#pragma once
// Reads what a picture's file says about itself (PictureFacts): its format,
// its pixel size and a photo's EXIF and XMP. Run in the decoding process only.
// Every offset and count the file gives is checked against what is there, each
// directory is visited once and a directory of more than MaxExifEntries is
// refused: a hostile file yields fewer facts, never a crash or a hang.

#include "PictureRequest.h"

#include <QByteArray>
#include <functional>

namespace PictureFactsReader {

// Entries beyond this in one EXIF directory: not a camera's, refused whole.
constexpr int MaxExifEntries = 1024;
// Directories read in one file, the whole chain and the ones they point to.
constexpr int MaxExifDirectories = 16;

// Reads length bytes at offset into into; the number read, short at the end.
using ReadAt = std::function<qint64(qint64 offset, char *into, qint64 length)>;

// The facts of the file of size bytes that read reads. A picture of no known
// format is answered UnknownKind.
DecodedPicture read(const ReadAt &read, qint64 size);
// The same for the file open for reading on fd.
DecodedPicture readFile(int fd);
// The same for bytes in memory (the fuzzer's and the tests' way in).
DecodedPicture readBytes(const QByteArray &data);

// The photo facts of an EXIF block laid out as TIFF is, from its byte-order
// mark on; what is not there or not sound is left as it was.
void readExif(const QByteArray &block, PictureFacts *facts);
// The lens an XMP packet names, where facts has none yet.
void readXmp(const QByteArray &packet, PictureFacts *facts);

} // namespace PictureFactsReader
