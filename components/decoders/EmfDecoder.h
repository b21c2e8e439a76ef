#pragma once
// Draws EMF: libemf2svg turns the file's bytes into SVG, which QtSvg renders.

#include "PictureRequest.h"

#include <optional>

class EmfDecoder
{
public:
    // Always an answer: Qt has no EMF reader.
    static std::optional<DecodedPicture> decode(const QByteArray &data,
                                                const PictureRequest &request);
    // Whether the records of an EMF file chain soundly up to its end record;
    // the converter is only handed files that do.
    static bool isWellFormed(const QByteArray &data);
};
