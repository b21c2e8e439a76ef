#pragma once
// Decodes TGA: colour-mapped, true-colour and grey, each plain or run-length
// coded, from any of the four corners the header names, with the alpha the
// header or the extension area vouches for. Run-length packets may run from
// one row into the next, so the picture is decoded whole, within the budget.

#include "PictureRequest.h"

#include <optional>

class TgaDecoder
{
public:
    // Always an answer: cut short, a TGA is damaged; valid in a variant not
    // read here (interleaved rows, types 32 and 33), it is said to be one.
    static std::optional<DecodedPicture> decode(const QByteArray &data,
                                                const PictureRequest &request);
};
