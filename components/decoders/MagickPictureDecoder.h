#pragma once
// Decodes PCX, TGA and WMF with GraphicsMagick, from the file's bytes.

#include "PictureFormat.h"
#include "PictureRequest.h"

class MagickPictureDecoder
{
public:
    static DecodedPicture decode(const QByteArray &data, PictureFormat format,
                                 const PictureRequest &request);
    // Starts the library and writes its font map; done by the first decode
    // otherwise, which a sandbox that forbids writing would leave without fonts.
    static void prepare();
};
