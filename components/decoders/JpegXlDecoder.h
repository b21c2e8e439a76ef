#pragma once
// Decodes JPEG XL with libjxl: the first frame, turned by its orientation,
// in the colours of its profile; a file that claims more pixels than the
// budget is refused from its header, before any is decoded.

#include "PictureRequest.h"

#include <optional>

class JpegXlDecoder
{
public:
    // Always an answer.
    static std::optional<DecodedPicture> decode(const QByteArray &data,
                                                const PictureRequest &request);
};
