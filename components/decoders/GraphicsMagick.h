#pragma once
// GraphicsMagick, which reads PCX and WMF for their decoders: the
// library's start, its limits, and a picture read from the file's bytes.

#include "PictureRequest.h"

namespace GraphicsMagick {

// Starts the library and writes its font map; done by the first read
// otherwise, which a sandbox that forbids writing would leave without fonts.
void prepare();
// Starts it (as prepare) and holds its pixel cache within half of memory, in
// memory only, on one thread: for a process whose address space is memory.
void limitResources(qint64 memory);
// The picture in data, in the library's format name. A vector picture passes
// its own size in pixels at 96 dpi and is drawn at the size shown.
DecodedPicture read(const QByteArray &data, const char *format, const PictureRequest &request,
                    QSize drawnSize = {});

} // namespace GraphicsMagick
