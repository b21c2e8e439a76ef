#pragma once
// Decodes PCX, TGA and WMF with GraphicsMagick, from the file's bytes.

#include "PictureFormat.h"
#include "PictureRequest.h"

class MagickPictureDecoder
{
public:
    static DecodedPicture decode(const QByteArray &data, PictureFormat format,
                                 const PictureRequest &request);
};
