#pragma once
// The decoders' one entry point: tells a file's kind by its content and decodes
// it in this process. What a decoding worker runs; the viewer never does.

#include "PictureRequest.h"

#include <optional>

// Decodes the file open for reading on fd; request.path is not used.
DecodedPicture DecodePictureFile(int fd, const PictureRequest &request);
// The same for the file request.path names.
DecodedPicture DecodePicture(const PictureRequest &request);
// Why the file open on fd can hold no picture (it cannot be read, is a
// folder or not a regular file), or nothing, with *size set.
std::optional<DecodedPicture> NotAPictureFile(int fd, qint64 *size);
