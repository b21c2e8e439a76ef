#pragma once
// Decodes TIFF with libtiff strip by strip or by rows of tiles, each row
// averaged into the picture shown as it arrives, so a picture far larger than
// memory is shown in the memory of its shown size. A file cut short shows the
// rows that arrived.

#include "PictureRequest.h"

#include <optional>

class TiffDecoder
{
public:
    // Nothing when the picture is not one this decoder streams (turned by its
    // orientation tag, or one strip too large to hold): Qt's reader decodes it whole.
    static std::optional<DecodedPicture> decode(const QByteArray &data,
                                                const PictureRequest &request);
};
