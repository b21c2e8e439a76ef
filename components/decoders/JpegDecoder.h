#pragma once
// Decodes JPEG with libjpeg straight to the size shown: the DCT scaling does
// most of the reduction, and rows are averaged down as they arrive, so neither
// the full picture nor an intermediate bitmap is ever held.

#include "PictureRequest.h"

#include <optional>

class JpegDecoder
{
public:
    // Always an answer: no JPEG is left to Qt's reader.
    static std::optional<DecodedPicture> decode(const QByteArray &data,
                                                const PictureRequest &request);
};
