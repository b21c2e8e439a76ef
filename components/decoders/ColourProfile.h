#pragma once
// Colours of a picture with an embedded ICC profile turned into sRGB, the
// colours the screen is taken to show. Done on the picture as shown, after
// scaling down, where it costs little.

#include <QByteArray>
#include <QColorSpace>
#include <QImage>

// image: RGB32 or ARGB32 (premultiplied or not); icc: the file's profile, or
// empty. Profiles QColorSpace takes (matrix and curves) go through it, others
// of RGB pictures through lcms2; a profile of another colour model (grey,
// CMYK) is left alone, its picture already turned to RGB by its decoder.
void ConvertToSrgb(QImage &image, const QByteArray &icc);
// The same for a colour space; an invalid one or sRGB leaves the image alone.
void ConvertToSrgb(QImage &image, const QColorSpace &space);

// What a PNG says of its colours without a profile: sRGB for an sRGB chunk or
// nothing at all, else the primaries of cHRM (sRGB's when absent) with the
// gamma of gAMA (sRGB's curve when absent). Invalid when the file has its own
// ICC profile, which rules. One rule for every PNG, however it is decoded.
QColorSpace PngDeclaredColourSpace(const QByteArray &data);
