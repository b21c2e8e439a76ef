#pragma once
// Decodes PNG with libpng row by row, each row averaged into the picture shown
// as it arrives, so a picture far larger than memory is shown in the memory of
// its shown size. A file cut short shows the rows that arrived. An animated
// PNG answers its default image and its bytes, for ApngReader to play.

#include "PictureRequest.h"

#include <optional>

class PngDecoder
{
public:
    // The name an animated PNG's frames are read by (DecodedPicture::format).
    static constexpr char ApngFormat[] = "apng";

    // Nothing for an interlaced picture, which Qt's reader decodes whole.
    static std::optional<DecodedPicture> decode(const QByteArray &data,
                                                const PictureRequest &request);
};
