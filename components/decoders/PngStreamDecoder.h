#pragma once
// Decodes PNG with libpng row by row, each row averaged into the picture shown
// as it arrives, so a picture far larger than memory is shown in the memory of
// its shown size. A file cut short shows the rows that arrived.

#include "PictureRequest.h"

class PngStreamDecoder
{
public:
    // False when the picture is not one this decoder streams (interlaced): the
    // caller decodes it whole.
    static bool canStream(const QByteArray &data);
    static DecodedPicture decode(const QByteArray &data, const PictureRequest &request);
};
