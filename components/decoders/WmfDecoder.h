#pragma once
// Draws placeable WMF with GraphicsMagick at the size shown, its text first
// recoded from the font's code page to the UTF-8 the library's renderer takes.

#include "PictureRequest.h"

#include <optional>

class WmfDecoder
{
public:
    // Always an answer: Qt has no WMF reader.
    static std::optional<DecodedPicture> decode(const QByteArray &data,
                                                const PictureRequest &request);
};
