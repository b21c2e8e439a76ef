#pragma once
// Decodes uncompressed BMP straight from the file's rows, each averaged into
// the picture shown, so a picture far larger than memory is shown in the
// memory of its shown size.

#include "PictureRequest.h"

#include <optional>

class BmpDecoder
{
public:
    // Nothing for a BMP this decoder leaves to Qt's reader: run-length coded,
    // 16 bits or bit fields. Cut short and uncompressed, it is damaged.
    static std::optional<DecodedPicture> decode(const QByteArray &data,
                                                const PictureRequest &request);
};
