#pragma once
// Decodes a still WebP with libwebp, lossy or lossless, top down: the rows
// arrive as the file is read, its ICC profile and EXIF orientation applied.
// An animated one is left to Qt's reader, which the worker animates.

#include "PictureRequest.h"

#include <optional>

class WebpDecoder
{
public:
    // Nothing for an animation.
    static std::optional<DecodedPicture> decode(const QByteArray &data,
                                                const PictureRequest &request);
};
