#pragma once
// The table of picture formats, a row each: what the format is called, how it
// is recognised, what decodes it, Qt's reader for it, its MIME types and file
// extensions (space-separated) and whether its files may move. The decoders
// read it as a table of functions; the build reads it as text (FormatLists)
// to write the desktop entry, the AppStream list and every other list of the
// formats, so that none is kept by hand.
//
// The order is the order in which the formats are told apart: the
// signatures first (the camera raw files before TIFF, whose header most of
// them share, and before the ISO media files, as Canon's newest are), then
// the headers judged field by field, SVG's text, the other readers of Qt
// (compressed SVG first), and last TGA, which has no signature at all.

// clang-format off
#define QUILLOM_PICTURE_FORMATS(ROW)                                                              \
    ROW("JPEG", isJpeg, JpegDecoder::decode, "jpeg",                                              \
        "image/jpeg", "jpg jpeg jpe jfif", false)                                                 \
    ROW("PNG", isPng, PngDecoder::decode, "png",                                                  \
        "image/png image/apng", "png apng", true)                                                 \
    ROW("GIF", isGif, nullptr, "gif",                                                             \
        "image/gif", "gif", true)                                                                 \
    ROW("Camera raw", isCameraRaw, RawPreview::decode, "",                                        \
        "image/x-canon-cr2 image/x-canon-cr3 image/x-nikon-nef image/x-sony-arw "                 \
        "image/x-adobe-dng image/x-olympus-orf image/x-panasonic-rw2 image/x-fuji-raf "           \
        "image/x-pentax-pef",                                                                     \
        "cr2 cr3 nef arw dng orf rw2 raf pef", false)                                             \
    ROW("TIFF", isTiff, TiffDecoder::decode, "tiff",                                              \
        "image/tiff", "tif tiff", false)                                                          \
    ROW("WebP", isWebp, WebpDecoder::decode, "webp",                                              \
        "image/webp", "webp", true)                                                               \
    ROW("AVIF", isAvif, HeifDecoder::decode, "",                                                  \
        "image/avif", "avif", false)                                                              \
    ROW("HEIF", isHeif, HeifDecoder::decode, "",                                                  \
        "image/heif image/heic", "heic heif hif", false)                                          \
    ROW("JPEG XL", isJxl, JpegXlDecoder::decode, "",                                                 \
        "image/jxl", "jxl", false)                                                                \
    ROW("QOI", isQoi, QoiDecoder::decode, "",                                                     \
        "image/qoi image/x-qoi", "qoi", false)                                                    \
    ROW("BMP", isBmp, BmpDecoder::decode, "bmp",                                                  \
        "image/bmp image/x-bmp image/x-ms-bmp", "bmp dib", false)                                 \
    ROW("EMF", isEmf, EmfDecoder::decode, "",                                                     \
        "image/emf image/x-emf", "emf", false)                                                    \
    ROW("WMF", isWmf, WmfDecoder::decode, "",                                                     \
        "image/wmf image/x-wmf", "wmf", false)                                                    \
    ROW("ICO", isIco, IcoDecoder::decode, "ico",                                                  \
        "image/vnd.microsoft.icon image/x-icon", "ico", false)                                    \
    ROW("PCX", isPcx, readPcx, "",                                                                \
        "image/x-pcx image/vnd.zbrush.pcx", "pcx", false)                                         \
    ROW("SVG", isSvg, SvgDecoder::decode, "svg",                                                  \
        "image/svg+xml", "svg", false)                                                            \
    ROW("SVGZ", isSvgz, SvgDecoder::decodeCompressed, "svgz",                                     \
        "image/svg+xml-compressed", "svgz", false)                                                \
    ROW("Qt", isOtherQt, nullptr, "",                                                             \
        "", "", false)                                                                            \
    ROW("TGA", isTga, TgaDecoder::decode, "",                                                     \
        "image/x-tga image/x-targa", "tga", false)
// clang-format on
