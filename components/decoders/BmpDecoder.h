#pragma once
// Decodes BMP of every header (OS/2 1.x and 2.x, Windows 3 to 5), palette,
// bit fields and run-length coding, and OS/2's bitmap arrays. Plain rows are read straight from the
// file, each averaged into the picture shown, so a picture far larger than
// memory is shown in the memory of its shown size.

#include "PictureRequest.h"

#include <optional>

class BmpDecoder
{
public:
    // Always an answer: cut short, a BMP is damaged; valid in a variant not
    // read here (64 bits a pixel, OS/2 Huffman, CMYK), it is said to be one.
    static std::optional<DecodedPicture> decode(const QByteArray &data,
                                                const PictureRequest &request);
};
