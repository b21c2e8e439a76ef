#pragma once
// Draws SVG with QtSvg, after taking out whatever the document refers to
// outside itself: a picture must never make the decoder open a path. Fitted
// to the box asked, or the region asked at the scale it is looked at.

#include "PictureRequest.h"

#include <optional>

class SvgDecoder
{
public:
    // The largest zoom a region is drawn at; the view goes to 32 times.
    static constexpr double MaxRegionScale = 64.0;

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
