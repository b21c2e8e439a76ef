#pragma once
// A picture its decoder can give a row at a time, in any order: only the rows
// of the part asked are read, each averaged into the picture shown as it
// comes and handed over, so a picture larger than memory costs its shown size.

#include "PictureRequest.h"

#include <functional>

// Writes row y, counted from the top, in QImage::Format_ARGB32's order, not
// premultiplied; false when the file cannot give it.
using RowReader = std::function<bool(int y, QRgb *row)>;

// The picture of fullSize whose rows read gives; alpha: whether any pixel may
// be other than opaque. A row that cannot be read makes the picture damaged.
DecodedPicture DecodeRows(const QSize &fullSize, bool alpha, const PictureRequest &request,
                          const RowReader &read);
// A picture decoded whole, in QImage::Format_ARGB32: itself where all of it
// is asked at its own size, so that it is never held twice; else its rows as
// above.
DecodedPicture DecodeWhole(QImage whole, bool alpha, const PictureRequest &request);
