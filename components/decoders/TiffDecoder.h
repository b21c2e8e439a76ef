#pragma once
// Decodes TIFF and BigTIFF with libtiff strip by strip or by rows of tiles,
// each row averaged into the picture shown as it arrives, so a picture far
// larger than memory is shown in the memory of its shown size. A file cut
// short shows the rows that arrived. What libtiff's RGBA interface reads right
// goes through it; Lab, CMYK of 16 bits, integers of other widths, signed and
// floating-point samples are turned into colours here.

#include "PictureRequest.h"

#include <optional>

class TiffDecoder
{
public:
    // Nothing when the picture is one the RGBA interface reads but not in
    // bands (turned by its orientation tag, or one strip too large to hold):
    // Qt's reader decodes it whole. A valid picture in a variant read by
    // neither is answered Unsupported, with the variant.
    static std::optional<DecodedPicture> decode(const QByteArray &data,
                                                const PictureRequest &request);
};
