#pragma once
// Decodes the picture formats Qt's image readers serve, from the file's bytes
// (JPEG has a decoder of its own).

#include "PictureFormat.h"
#include "PictureRequest.h"

class QtPictureDecoder
{
public:
    static DecodedPicture decode(const QByteArray &data, PictureFormat format,
                                 const PictureRequest &request);
};
