#pragma once
// Decodes QOI, the "quite OK image format", row by row as it is read: the
// picture is averaged down to the size shown on the way and handed over top
// down.

#include "PictureRequest.h"

#include <optional>

class QoiDecoder
{
public:
    // Always an answer: cut short, a QOI file is damaged.
    static std::optional<DecodedPicture> decode(const QByteArray &data,
                                                const PictureRequest &request);
};
