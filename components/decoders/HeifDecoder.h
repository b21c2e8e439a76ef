#pragma once
// Decodes HEIF (a phone's HEIC photo) and AVIF with libheif: the primary
// picture, turned and cropped as the file says, its grid of tiles checked
// against the budget before anything is decoded.

#include "PictureRequest.h"

#include <optional>

class HeifDecoder
{
public:
    // Always an answer.
    static std::optional<DecodedPicture> decode(const QByteArray &data,
                                                const PictureRequest &request);
};
