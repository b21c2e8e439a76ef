#pragma once
// Draws SVG with Qt's reader, after taking out whatever the document refers to
// outside itself: a picture must never make the decoder open a path.

#include "PictureRequest.h"

#include <optional>

class SvgDecoder
{
public:
    // Always an answer.
    static std::optional<DecodedPicture> decode(const QByteArray &data,
                                                const PictureRequest &request);
    // The same for a gzip-compressed document.
    static std::optional<DecodedPicture> decodeCompressed(const QByteArray &data,
                                                          const PictureRequest &request);
    // The document without the elements that refer to a file or URL (images,
    // uses, font sources, inclusions), its url() references outside itself
    // and its style imports; svg itself where it has none.
    static QByteArray withoutExternalReferences(const QByteArray &svg);
};
