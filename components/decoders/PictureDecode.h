#pragma once
// The decoders' one entry point: tells a file's kind by its content and decodes
// it in this process. What a decoding worker runs; the viewer never does.

#include "PictureRequest.h"

// Decodes the file open for reading on fd; request.path is not used.
DecodedPicture DecodePictureFile(int fd, const PictureRequest &request);
// The same for the file request.path names.
DecodedPicture DecodePicture(const PictureRequest &request);
