#pragma once
// Decodes PNG with libpng row by row, each row averaged into the picture shown
// as it arrives, so a picture far larger than memory is shown in the memory of
// its shown size. A file cut short shows the rows that arrived.

#include "PictureRequest.h"

#include <optional>

class PngDecoder
{
public:
    // Nothing for an interlaced picture, which Qt's reader decodes whole.
    static std::optional<DecodedPicture> decode(const QByteArray &data,
                                                const PictureRequest &request);
};
