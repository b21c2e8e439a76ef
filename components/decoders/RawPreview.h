#pragma once
// Shows a camera's raw file (CR2, CR3, NEF, ARW, DNG, ORF, RW2, RAF, PEF) by
// the largest preview the camera embedded in it, read with LibRaw and turned
// by the file's orientation; the raw data itself is never developed.

#include "PictureRequest.h"

#include <optional>

class RawPreview
{
public:
    // Always an answer; a raw file without a preview is said to be one.
    static std::optional<DecodedPicture> decode(const QByteArray &data,
                                                const PictureRequest &request);
};
