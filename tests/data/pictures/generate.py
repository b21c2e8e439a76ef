#!/usr/bin/env python3
"""Writes the picture fixtures of the browser-area tests into this directory.

Every picture is 32 x 24 (icons 48 x 48) in four quadrants: red top left, green
top right, blue bottom left, white bottom right, so a test can tell a picture
shown upside down or mirrored. BMP, TGA, WMF and EMF are written here byte by
byte, so each variant is exactly the one named; the rest go through
ImageMagick 6 (convert-im6.q16). Run it again only to change the fixtures.
"""

import os
import struct
import subprocess
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
W, H = 32, 24
RED, GREEN, BLUE, WHITE = (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)
CONVERT = "convert-im6.q16"


def quadrant(x, y, w=W, h=H):
    if y < h // 2:
        return RED if x < w // 2 else GREEN
    return BLUE if x < w // 2 else WHITE


def rows(w=W, h=H):
    return [[quadrant(x, y, w, h) for x in range(w)] for y in range(h)]


def out(name):
    return os.path.join(HERE, name)


def write(name, data):
    with open(out(name), "wb") as f:
        f.write(data)


# --- PNG, the source for the ImageMagick conversions -------------------------

# The seven passes of Adam7: first column and row, column and row steps.
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
         (0, 1, 1, 2)]


def png(pixels, alpha=None, interlaced=False, chunks=()):
    """chunks: (type, data) pairs written before the image data."""
    h, w = len(pixels), len(pixels[0])

    def scanlines(xs, ys):
        raw = b""
        for y in ys:
            raw += b"\0"
            for x in xs:
                raw += bytes(pixels[y][x])
                if alpha:
                    raw += bytes([alpha(x, y)])
        return raw

    if interlaced:
        raw = b"".join(scanlines(range(x0, w, dx), range(y0, h, dy))
                       for x0, y0, dx, dy in ADAM7 if x0 < w and y0 < h)
    else:
        raw = scanlines(range(w), range(h))
    chunk = lambda t, d: struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
    ihdr = struct.pack(">IIBBBBB", w, h, 8, 6 if alpha else 2, 0, 0, 1 if interlaced else 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
            + b"".join(chunk(t, d) for t, d in chunks)
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def im(args, target):
    subprocess.run([CONVERT] + args + [out(target)], check=True)


# --- BMP ----------------------------------------------------------------------

PALETTE = [RED, GREEN, BLUE, WHITE]


def rle8(indices):
    data = b""
    for row in indices:
        x = 0
        while x < len(row):
            n = 1
            while x + n < len(row) and row[x + n] == row[x] and n < 255:
                n += 1
            data += bytes([n, row[x]])
            x += n
        data += b"\0\0"
    return data + b"\0\1"


def rle4(indices):
    data = b""
    for row in indices:
        x = 0
        while x < len(row):
            n = 1
            while x + n < len(row) and row[x + n] == row[x] and n < 254:
                n += 1
            data += bytes([n, (row[x] << 4) | row[x]])
            x += n
        data += b"\0\0"
    return data + b"\0\1"


def bmp(bits, compression=0, top_down=False):
    pixels = rows()
    order = pixels if top_down else pixels[::-1]
    palette = b""
    if bits == 1:
        # Black and white in a checkerboard of quadrants.
        index = lambda c: 0 if c in (RED, WHITE) else 1
        palette = bytes([0, 0, 0, 0, 255, 255, 255, 0])
    elif bits <= 8:
        index = PALETTE.index
        colours = PALETTE + [(0, 0, 0)] * ((1 << bits) - len(PALETTE))
        palette = b"".join(bytes([b, g, r, 0]) for r, g, b in colours)
    indices = [[index(c) for c in row] for row in order] if bits <= 8 else None
    if compression == 1:
        data = rle8(indices)
    elif compression == 2:
        data = rle4(indices)
    else:
        data = b""
        for y, row in enumerate(order):
            line = b""
            if bits == 1:
                for x in range(0, W, 8):
                    byte = 0
                    for i in range(8):
                        byte |= indices[y][x + i] << (7 - i)
                    line += bytes([byte])
            elif bits == 4:
                for x in range(0, W, 2):
                    line += bytes([(indices[y][x] << 4) | indices[y][x + 1]])
            elif bits == 8:
                line = bytes(indices[y])
            elif bits == 16:
                for r, g, b in row:
                    line += struct.pack("<H", ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3))
            elif bits == 24:
                line = b"".join(bytes([b, g, r]) for r, g, b in row)
            elif bits == 32:
                line = b"".join(bytes([b, g, r, 0]) for r, g, b in row)
            line += b"\0" * ((4 - len(line) % 4) % 4)
            data += line
    offset = 14 + 40 + len(palette)
    header = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, W, -H if top_down else H, 1, bits, compression,
                       len(data), 2835, 2835, len(palette) // 4, 0)
    return header + info + palette + data


# --- TGA ----------------------------------------------------------------------

def tga(bits, rle=False, top_left=False, footer=False):
    pixels = rows()
    order = pixels if top_left else pixels[::-1]
    def px(c, x, y):
        r, g, b = c
        if bits == 32:
            return bytes([b, g, r, 0 if c == WHITE else 255])
        if bits == 8:
            return bytes([(r * 77 + g * 150 + b * 29) >> 8])
        return bytes([b, g, r])
    kind = (3 if bits == 8 else 2) + (8 if rle else 0)
    descriptor = (0x20 if top_left else 0) | (8 if bits == 32 else 0)
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, kind, 0, 0, 0, 0, 0, W, H, bits, descriptor)
    data = b""
    for y, row in enumerate(order):
        if rle:
            x = 0
            while x < W:
                n = 1
                while x + n < W and row[x + n] == row[x] and n < 128:
                    n += 1
                data += bytes([0x80 | (n - 1)]) + px(row[x], x, y)
                x += n
        else:
            data += b"".join(px(c, x, y) for x, c in enumerate(row))
    tail = b"\0" * 8 + b"TRUEVISION-XFILE.\0" if footer else b""
    return header + data + tail


# --- WMF and EMF --------------------------------------------------------------

def wmf():
    records = []
    def rec(function, *words):
        records.append(struct.pack("<IH", 3 + len(words), function) + struct.pack("<%dh" % len(words), *words))
    rec(0x0103, 8)                    # SETMAPMODE MM_ANISOTROPIC
    rec(0x020B, 0, 0)                 # SETWINDOWORG y, x
    rec(0x020C, H, W)                 # SETWINDOWEXT y, x
    records.append(struct.pack("<IHHhhI", 8, 0x02FA, 5, 0, 0, 0))  # CREATEPENINDIRECT PS_NULL
    rec(0x012D, 0)                    # SELECTOBJECT
    for i, (colour, (x, y)) in enumerate(zip(PALETTE, [(0, 0), (16, 0), (0, 12), (16, 12)])):
        r, g, b = colour
        records.append(struct.pack("<IHHI", 7, 0x02FC, 0, r | g << 8 | b << 16) + b"\0\0")
        rec(0x012D, i + 1)            # SELECTOBJECT
        rec(0x0418, y + 12, x + 16, y, x)  # RECTANGLE bottom, right, top, left
    rec(0x0000)                       # EOF
    body = b"".join(records)
    max_record = max(len(r) for r in records) // 2
    header = struct.pack("<HHHIHIH", 1, 9, 0x0300, (18 + len(body)) // 2, 5, max_record, 0)
    # Placeable header: 96 units an inch, so one unit is one pixel on a 96 dpi screen.
    placeable = struct.pack("<IHhhhhHI", 0x9AC6CDD7, 0, 0, 0, W, H, 96, 0)
    checksum = 0
    for (word,) in struct.iter_unpack("<H", placeable[:20]):
        checksum ^= word
    return placeable + struct.pack("<H", checksum) + header + body


def emf():
    records = []
    def rec(kind, payload):
        records.append(struct.pack("<II", kind, 8 + len(payload)) + payload)
    for i, (colour, (x, y)) in enumerate(zip(PALETTE, [(0, 0), (16, 0), (0, 12), (16, 12)])):
        r, g, b = colour
        rec(39, struct.pack("<IIII", i + 1, 0, r | g << 8 | b << 16, 0))  # CREATEBRUSHINDIRECT
        rec(37, struct.pack("<I", i + 1))                                  # SELECTOBJECT
        rec(37, struct.pack("<I", 0x80000008))                             # NULL_PEN
        rec(43, struct.pack("<iiii", x, y, x + 16, y + 12))               # RECTANGLE
    rec(14, struct.pack("<III", 0, 16, 20))                                # EOF
    body = b"".join(records)
    # 1024 x 768 device pixels over 270 x 203 mm: about 96 dpi.
    header_size = 88
    total = header_size + len(body)
    header = struct.pack("<II", 1, header_size) + struct.pack(
        "<iiii", 0, 0, W - 1, H - 1) + struct.pack(
        "<iiii", 0, 0, W * 2700 // 1024, H * 2030 // 768) + struct.pack(
        "<IIIIHHIIIiiii", 0x464D4520, 0x10000, total, len(records) + 1, 5, 0, 0, 0, 0,
        1024, 768, 270, 203)
    return header + body


def emf_records(records, width, height):
    body = b"".join(records)
    header_size = 88
    total = header_size + len(body)
    header = struct.pack("<II", 1, header_size) + struct.pack(
        "<iiii", 0, 0, width - 1, height - 1) + struct.pack(
        "<iiii", 0, 0, width * 2700 // 1024, height * 2030 // 768) + struct.pack(
        "<IIIIHHIIIiiii", 0x464D4520, 0x10000, total, len(records) + 1, 5, 0, 0, 0, 0,
        1024, 768, 270, 203)
    return header + body


def emf_clip():
    """Red over the whole picture, clipped to its left half; after the clip is
    restored, green over the bottom right quarter."""
    records = []
    def rec(kind, payload):
        records.append(struct.pack("<II", kind, 8 + len(payload)) + payload)
    def rect(colour, index, box):
        r, g, b = colour
        rec(39, struct.pack("<IIII", index, 0, r | g << 8 | b << 16, 0))  # CREATEBRUSHINDIRECT
        rec(37, struct.pack("<I", index))                                  # SELECTOBJECT
        rec(37, struct.pack("<I", 0x80000008))                             # NULL_PEN
        rec(43, struct.pack("<iiii", *box))                                # RECTANGLE
    rec(33, b"")                                                           # SAVEDC
    rec(30, struct.pack("<iiii", 0, 0, W // 2, H))                         # INTERSECTCLIPRECT
    rect(RED, 1, (0, 0, W, H))
    rec(34, struct.pack("<i", -1))                                         # RESTOREDC
    rect(GREEN, 2, (W // 2, H // 2, W, H))
    rec(14, struct.pack("<III", 0, 16, 20))                                # EOF
    return emf_records(records, W, H)


def wmf_text(text, width=96, height=32):
    """Black text in Arial, Russian character set, on white, from the top left."""
    records = []
    def rec(function, payload):
        assert len(payload) % 2 == 0
        records.append(struct.pack("<IH", 3 + len(payload) // 2, function) + payload)
    words = lambda *w: struct.pack("<%dh" % len(w), *w)
    rec(0x0103, words(8))                      # SETMAPMODE MM_ANISOTROPIC
    rec(0x020B, words(0, 0))                   # SETWINDOWORG
    rec(0x020C, words(height, width))          # SETWINDOWEXT
    # A white page under the text, as office programs draw.
    records.append(struct.pack("<IHHhhI", 8, 0x02FA, 5, 0, 0, 0))  # CREATEPENINDIRECT PS_NULL
    rec(0x012D, words(0))                      # SELECTOBJECT
    records.append(struct.pack("<IHHI", 7, 0x02FC, 0, 0xFFFFFF) + b"\0\0")  # CREATEBRUSHINDIRECT
    rec(0x012D, words(1))                      # SELECTOBJECT
    rec(0x0418, words(height, width, 0, 0))    # RECTANGLE
    rec(0x0102, words(1))                      # SETBKMODE TRANSPARENT
    rec(0x0209, struct.pack("<I", 0))          # SETTEXTCOLOR black
    rec(0x012E, words(0))                      # SETTEXTALIGN TA_TOP | TA_LEFT
    face = b"Arial".ljust(32, b"\0")
    # LOGFONT: height, width, escapement, orientation, weight, italic, underline,
    # strike-out, charset (204: Russian), out precision, clip precision, quality,
    # pitch and family, face.
    rec(0x02FB, struct.pack("<hhhhhBBBBBBBB", -(height - 4), 0, 0, 0, 700, 0, 0, 0, 204, 0, 0, 0, 0) + face)
    rec(0x012D, words(2))                      # SELECTOBJECT
    encoded = text.encode("cp1251")
    padded = encoded + (b"\0" if len(encoded) % 2 else b"")
    rec(0x0521, words(len(encoded)) + padded + words(2, 2))  # TEXTOUT: count, string, y, x
    rec(0x0000, b"")                           # EOF
    body = b"".join(records)
    max_record = max(len(r) for r in records) // 2
    header = struct.pack("<HHHIHIH", 1, 9, 0x0300, (18 + len(body)) // 2, 3, max_record, 0)
    placeable = struct.pack("<IHhhhhHI", 0x9AC6CDD7, 0, 0, 0, width, height, 96, 0)
    checksum = 0
    for (word,) in struct.iter_unpack("<H", placeable[:20]):
        checksum ^= word
    return placeable + struct.pack("<H", checksum) + header + body


# --- Embedded colour profiles, made and applied with lcms2 ----------------------

class _XYY(__import__("ctypes").Structure):
    _fields_ = [(n, __import__("ctypes").c_double) for n in ("x", "y", "Y")]


def _lcms():
    import ctypes
    lib = ctypes.CDLL("liblcms2.so.2")
    lib.cmsBuildGamma.restype = ctypes.c_void_p
    lib.cmsCreateRGBProfile.restype = ctypes.c_void_p
    lib.cmsCreateRGBProfile.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
    lib.cmsCreate_sRGBProfile.restype = ctypes.c_void_p
    lib.cmsCreateTransform.restype = ctypes.c_void_p
    lib.cmsCreateTransform.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_void_p,
                                       ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32]
    lib.cmsDoTransform.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32]
    lib.cmsSaveProfileToMem.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.POINTER(ctypes.c_uint32)]
    lib.cmsWriteTag.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_void_p]
    lib.cmsMLUalloc.restype = ctypes.c_void_p
    lib.cmsMLUsetASCII.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p]
    return lib


# name: (white x, y), (red, green, blue x, y), gamma
PROFILES = {
    "romm": ((0.3457, 0.3585), ((0.7347, 0.2653), (0.1596, 0.8404), (0.0366, 0.0001)), 1.8,
             b"ProPhoto RGB (ROMM)"),
    "adobergb": ((0.3127, 0.3290), ((0.6400, 0.3300), (0.2100, 0.7100), (0.1500, 0.0600)),
                 563 / 256, b"Adobe RGB (1998)"),
    # sRGB's primaries, stored linear: what a PNG with gAMA 1.0 alone says.
    "linear": ((0.3127, 0.3290), ((0.6400, 0.3300), (0.3000, 0.6000), (0.1500, 0.0600)), 1.0,
               b"Linear sRGB"),
}
# Stored values of the four quadrants of the profiled fixtures.
PROFILED = [(150, 90, 70), (110, 150, 100), (90, 100, 150), (200, 190, 140)]


def _profile(lib, name):
    import ctypes
    white, primaries, gamma, description = PROFILES[name]
    wp = _XYY(white[0], white[1], 1.0)
    prim = (_XYY * 3)(*[_XYY(x, y, 1.0) for x, y in primaries])
    curve = lib.cmsBuildGamma(None, ctypes.c_double(gamma))
    curves = (ctypes.c_void_p * 3)(curve, curve, curve)
    profile = lib.cmsCreateRGBProfile(ctypes.byref(wp), prim, curves)
    mlu = lib.cmsMLUalloc(None, 1)
    lib.cmsMLUsetASCII(mlu, b"en", b"US", description)
    lib.cmsWriteTag(profile, 0x64657363, mlu)  # 'desc'
    return profile


def icc(name):
    import ctypes
    lib = _lcms()
    profile = _profile(lib, name)
    size = ctypes.c_uint32(0)
    lib.cmsSaveProfileToMem(profile, None, ctypes.byref(size))
    buf = ctypes.create_string_buffer(size.value)
    lib.cmsSaveProfileToMem(profile, buf, ctypes.byref(size))
    return buf.raw[:size.value]


def to_srgb(name, colours):
    """The sRGB values lcms2 gives for colours stored under profile name."""
    import ctypes
    lib = _lcms()
    TYPE_RGB_8 = (4 << 16) | (3 << 3) | 1
    transform = lib.cmsCreateTransform(_profile(lib, name), TYPE_RGB_8, lib.cmsCreate_sRGBProfile(),
                                       TYPE_RGB_8, 0, 0)
    src = bytes(v for c in colours for v in c)
    out = ctypes.create_string_buffer(len(src))
    lib.cmsDoTransform(transform, src, out, len(colours))
    return [tuple(out.raw[i:i + 3]) for i in range(0, len(src), 3)]


def profiled_fixtures():
    pixels = [[PROFILED[(0 if y < H // 2 else 2) + (0 if x < W // 2 else 1)] for x in range(W)]
              for y in range(H)]
    write("tmp_profiled.png", png(pixels))
    for name in PROFILES:
        write("tmp_%s.icc" % name, icc(name))
    src = out("tmp_profiled.png")
    im([src, "-profile", out("tmp_romm.icc")], "png_prophoto.png")
    im([src, "-profile", out("tmp_romm.icc"), "-quality", "95", "-sampling-factor", "1x1"],
       "jpeg_prophoto.jpg")
    im([src, "-profile", out("tmp_romm.icc"), "-compress", "LZW"], "tiff_prophoto.tif")
    im([src, "-profile", out("tmp_adobergb.icc"), "-quality", "95", "-sampling-factor", "1x1"],
       "jpeg_adobergb.jpg")
    os.remove(out("tmp_profiled.png"))
    for name in PROFILES:
        os.remove(out("tmp_%s.icc" % name))
    write_expected()


def write_expected():
    # The values a colour-managed viewer shows, for the test to compare with.
    with open(out("profiled_expected.txt"), "w") as f:
        f.write("# quadrant colours in sRGB by lcms2: profile r g b, in the order of\n"
                "# top left, top right, bottom left, bottom right\n")
        for name in PROFILES:
            for r, g, b in to_srgb(name, PROFILED):
                f.write("%s %d %d %d\n" % (name, r, g, b))


# --- JPEG with an EXIF orientation ---------------------------------------------

def with_orientation(jpeg, orientation):
    ifd = struct.pack(">H", 1) + struct.pack(">HHIHH", 0x0112, 3, 1, orientation, 0) + b"\0\0\0\0"
    tiff = b"MM\0\x2a" + struct.pack(">I", 8) + ifd
    app1 = b"Exif\0\0" + tiff
    return jpeg[:2] + b"\xff\xe1" + struct.pack(">H", len(app1) + 2) + app1 + jpeg[2:]


def gamma_fixtures():
    """PNGs that say their colours with gAMA and cHRM instead of a profile."""
    pixels = [[PROFILED[(0 if y < H // 2 else 2) + (0 if x < W // 2 else 1)] for x in range(W)]
              for y in range(H)]

    def gama(gamma):
        return (b"gAMA", struct.pack(">I", round(100000 / gamma)))

    def chrm(name):
        white, primaries, _, _ = PROFILES[name]
        points = [white] + list(primaries)
        return (b"cHRM", struct.pack(">8I", *[round(v * 100000) for p in points for v in p]))

    adobe_gamma = PROFILES["adobergb"][2]
    for suffix, interlaced in (("", False), ("_interlaced", True)):
        write("png_gamma_linear%s.png" % suffix, png(pixels, interlaced=interlaced,
                                                     chunks=[gama(1.0)]))
        write("png_chrm_adobergb%s.png" % suffix,
              png(pixels, interlaced=interlaced, chunks=[gama(adobe_gamma), chrm("adobergb")]))
        # The usual gAMA of old writers: taken as sRGB, as it was meant.
        write("png_gamma_22%s.png" % suffix, png(pixels, interlaced=interlaced,
                                                 chunks=[gama(1 / 0.45455)]))
    # sRGB says it all; a gAMA beside it is the fallback of old decoders.
    write("png_srgb_chunk.png", png(pixels, chunks=[(b"sRGB", b"\0"), gama(1.0)]))


def main():
    write("png_rgb.png", png(rows()))
    write("png_alpha.png", png(rows(), alpha=lambda x, y: 0 if quadrant(x, y) == WHITE else 255))
    src = out("png_rgb.png")
    im([src, "-quality", "92", "-sampling-factor", "1x1"], "jpeg_baseline.jpg")
    im([src, "-quality", "92", "-sampling-factor", "1x1", "-interlace", "JPEG"], "jpeg_progressive.jpg")
    im([src, "-quality", "92", "-colorspace", "Gray"], "jpeg_grey.jpg")
    im([src, "-quality", "92", "-colorspace", "CMYK"], "jpeg_cmyk.jpg")
    # Stored turned a quarter to the left; orientation 6 turns it back.
    im([src, "-rotate", "-90", "-quality", "92", "-sampling-factor", "1x1"], "tmp.jpg")
    with open(out("tmp.jpg"), "rb") as f:
        write("jpeg_exif_rotated.jpg", with_orientation(f.read(), 6))
    os.remove(out("tmp.jpg"))
    for bits in (1, 4, 8, 16, 24, 32):
        write("bmp_%d.bmp" % bits, bmp(bits))
    write("bmp_8_rle.bmp", bmp(8, compression=1))
    write("bmp_4_rle.bmp", bmp(4, compression=2))
    write("bmp_24_topdown.bmp", bmp(24, top_down=True))
    im([src], "gif_still.gif")
    im(["-delay", "5", "-size", "%dx%d" % (W, H), "xc:red", "xc:blue", "-loop", "0"], "gif_animated.gif")
    # Larger than the test's browser area, to be zoomed into.
    im(["-delay", "5", "-size", "640x480", "xc:red", "xc:blue", "-loop", "0"], "gif_animated_big.gif")
    im([src, "-compress", "LZW"], "tiff_lzw.tif")
    im([src, "-compress", "Zip"], "tiff_deflate.tif")
    im([src, "-compress", "RLE"], "tiff_packbits.tif")
    im([src, "-compress", "JPEG", "-quality", "92"], "tiff_jpeg.tif")
    im(["-size", "%dx%d" % (W, H), "xc:red", "xc:lime", "xc:blue", "-compress", "LZW"], "tiff_pages.tif")
    im([src, "-type", "TrueColor"], "pcx_24.pcx")
    im([src, "-type", "Palette"], "pcx_8.pcx")
    write("tga_24.tga", tga(24))
    write("tga_24_topleft.tga", tga(24, top_left=True))
    write("tga_24_rle.tga", tga(24, rle=True))
    write("tga_24_rle_topleft.tga", tga(24, rle=True, top_left=True))
    write("tga_32_alpha.tga", tga(32, footer=True))
    write("tga_8_grey.tga", tga(8))
    # Three sizes; only the largest has the quadrants, the others are plain blue.
    write("tmp48.png", png(rows(48, 48)))
    write("tmp32.png", png([[BLUE] * 32 for _ in range(32)]))
    write("tmp16.png", png([[BLUE] * 16 for _ in range(16)]))
    im([out("tmp16.png"), out("tmp48.png"), out("tmp32.png")], "ico_sizes.ico")
    for n in (16, 32, 48):
        os.remove(out("tmp%d.png" % n))
    im([src, "-define", "webp:lossless=true"], "webp_lossless.webp")
    write("wmf_placeable.wmf", wmf())
    write("emf_rects.emf", emf())
    write("emf_clip.emf", emf_clip())
    profiled_fixtures()
    gamma_fixtures()
    # Grain over the quadrants, so that half the file is about half the rows.
    grainy = [[tuple(min(255, v + ((x * 7 + y * 13) % 5) * 8) for v in quadrant(x, y, 128, 96))
               for x in range(128)] for y in range(96)]
    write("tmp_grainy.png", png(grainy))
    im([out("tmp_grainy.png")], "gif_grainy.gif")
    os.remove(out("tmp_grainy.png"))
    write("wmf_text_latin.wmf", wmf_text("HHHH"))
    write("wmf_text_cyrillic.wmf", wmf_text("ЖЖЖЖ"))
    write("svg_rects.svg", (
        '<svg xmlns="http://www.w3.org/2000/svg" width="32" height="24">'
        '<rect width="16" height="12" fill="#f00"/><rect x="16" width="16" height="12" fill="#0f0"/>'
        '<rect y="12" width="16" height="12" fill="#00f"/><rect x="16" y="12" width="16" height="12" fill="#fff"/>'
        '</svg>\n').encode())


if __name__ == "__main__":
    main()
