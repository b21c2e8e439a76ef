#pragma once
// Decodes ICO and CUR: the entry with the most pixels, the deepest colour
// breaking a tie, as a bitmap with its AND mask or as a PNG. Where an entry
// and its image disagree (size, bit count), the image's own header is right,
// as the system's tools take it.

#include "PictureRequest.h"

#include <optional>

class IcoDecoder
{
public:
    // Always an answer.
    static std::optional<DecodedPicture> decode(const QByteArray &data,
                                                const PictureRequest &request);
};
