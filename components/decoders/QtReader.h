#pragma once
// Qt's image readers: what decodes a format without a decoder of its own, and
// a picture its decoder leaves (an interlaced PNG, a run-length BMP). What
// each of Qt's readers needs besides is kept here by the reader's name.

#include "PictureRequest.h"

class QtReader
{
public:
    // readerName is Qt's name of the reader; empty, Qt's readers tell it from
    // the content.
    static DecodedPicture decode(const QByteArray &data, const QByteArray &readerName,
                                 const PictureRequest &request);
};
