#!/usr/bin/env python3
"""Writes the fixtures of the formats the table test and the fuzzer reach
beyond those of ../pictures: the same 32 x 24 picture in four quadrants (red
top left, green top right, blue bottom left, white bottom right), written
through Debian's encoders (heif-enc, avifenc, cjxl), QOI byte by byte, and a
DNG whose JPEG preview is stored on its side with the orientation that turns
it upright. Run it again only to change the fixtures.
"""

import gzip
import os
import shutil
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PICTURES = os.path.join(HERE, "..", "pictures")
W, H = 32, 24
QUADRANTS = ("-size 16x12 xc:red xc:lime +append ( -size 16x12 xc:blue xc:white +append ) "
             "-append").split()


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def qoi(pixels, w, h):
    # Only literal pixels and runs: enough to make a file any reader must read.
    out = bytearray(b"qoif" + struct.pack(">IIBB", w, h, 4, 0))
    previous, run_length = None, 0
    for p in pixels:
        if p == previous and run_length < 62:
            run_length += 1
            continue
        if run_length:
            out.append(0xC0 | (run_length - 1))
            run_length = 0
        if p == previous:
            run_length = 1
            continue
        out += bytes([0xFF, *p])
        previous = p
    if run_length:
        out.append(0xC0 | (run_length - 1))
    return bytes(out + b"\0" * 7 + b"\1")


def quadrant(x, y):
    if y < H // 2:
        return (255, 0, 0, 255) if x < W // 2 else (0, 255, 0, 255)
    return (0, 0, 255, 255) if x < W // 2 else (255, 255, 255, 255)


def dng(preview, pw, ph):
    """A little-endian DNG: IFD 0 the JPEG preview (orientation 6: turn it a
    quarter clockwise), its sub-directory a 16-bit Bayer picture of zeros."""
    raw_w, raw_h = 32, 24
    raw = b"\0" * (raw_w * raw_h * 2)
    entries0, entries1 = [], []

    def entry(entries, tag, kind, values):
        entries.append((tag, kind, values))

    # Layout: header, IFD 0, IFD 1, extra data, preview, raw.
    def ifd_size(n):
        return 2 + 12 * n + 4

    make = b"Quillom\0"
    model = b"Fixture\0"
    unique = b"Quillom Fixture\0"
    n0, n1 = 14, 13
    at = 8 + ifd_size(n0) + ifd_size(n1)
    extra = bytearray()

    def blob(data):
        nonlocal extra
        offset = at + len(extra)
        extra += data + (b"\0" if len(data) % 2 else b"")
        return offset

    make_at, model_at, unique_at = blob(make), blob(model), blob(unique)
    matrix = struct.pack("<" + "i" * 18, *sum(([v, 10000] for v in
                                                 (10000, 0, 0, 0, 10000, 0, 0, 0, 10000)), []))
    matrix_at = blob(matrix)
    preview_at = at + len(extra)
    raw_at = preview_at + len(preview) + (len(preview) % 2)
    ifd1_at = 8 + ifd_size(n0)
    # IFD 0: the preview.
    entry(entries0, 254, 4, [1])
    entry(entries0, 256, 3, [pw])
    entry(entries0, 257, 3, [ph])
    entry(entries0, 258, 3, None)  # filled below: 8,8,8 does not fit; one value
    entry(entries0, 259, 3, [7])
    entry(entries0, 262, 3, [6])
    entry(entries0, 271, 2, (make_at, len(make)))
    entry(entries0, 272, 2, (model_at, len(model)))
    entry(entries0, 273, 4, [preview_at])
    entry(entries0, 274, 3, [6])
    entry(entries0, 277, 3, [3])
    entry(entries0, 279, 4, [len(preview)])
    entry(entries0, 330, 4, [ifd1_at])
    entry(entries0, 50706, 1, [1, 4, 0, 0])
    assert len(entries0) == n0
    # IFD 1: the raw data.
    entry(entries1, 254, 4, [0])
    entry(entries1, 256, 3, [raw_w])
    entry(entries1, 257, 3, [raw_h])
    entry(entries1, 258, 3, [16])
    entry(entries1, 259, 3, [1])
    entry(entries1, 262, 3, [32803])
    entry(entries1, 273, 4, [raw_at])
    entry(entries1, 277, 3, [1])
    entry(entries1, 278, 3, [raw_h])
    entry(entries1, 279, 4, [len(raw)])
    entry(entries1, 33421, 3, [2, 2])
    entry(entries1, 33422, 1, [0, 1, 1, 2])
    entry(entries1, 50721, 10, (matrix_at, 9))
    assert len(entries1) == n1

    def write_ifd(entries, following):
        out = struct.pack("<H", len(entries))
        for tag, kind, values in sorted(entries):
            if kind == 2:
                offset, count = values
                out += struct.pack("<HHII", tag, kind, count, offset)
            elif kind == 10:
                offset, count = values
                out += struct.pack("<HHII", tag, kind, count, offset)
            elif values is None:
                out += struct.pack("<HHIHH", tag, 3, 1, 8, 0)
            elif kind == 1:
                out += struct.pack("<HHI", tag, kind, len(values)) + bytes(values + [0] * (4 - len(values)))
            elif kind == 3:
                vals = values + [0] * (2 - len(values))
                out += struct.pack("<HHIHH", tag, kind, len(values), *vals)
            else:
                out += struct.pack("<HHII", tag, kind, 1, values[0])
        return out + struct.pack("<I", following)

    data = b"II*\0" + struct.pack("<I", 8) + write_ifd(entries0, 0) + write_ifd(entries1, 0)
    assert len(data) == at
    data += bytes(extra) + preview + (b"\0" if len(preview) % 2 else b"") + raw
    return data


def hostile_grids():
    """The HEIC fixture's grid made to claim a huge picture: honestly (its
    size property and its grid agree), and with a size property that says
    32 x 24 while the grid asks 30000 x 30000."""
    with open(os.path.join(HERE, "heif_quadrants.heic"), "rb") as f:
        data = bytearray(f.read())
    idat = data.index(b"idat") + 4  # version, flags, rows-1, columns-1, width, height (16 bits)
    ispe = [i for i in range(len(data)) if data[i:i + 4] == b"ispe"]
    grid_ispe = ispe[1] + 4 + 4  # past the version and flags
    honest = bytearray(data)
    struct.pack_into(">HH", honest, idat + 4, 60000, 60000)
    struct.pack_into(">II", honest, grid_ispe, 60000, 60000)
    lying = bytearray(data)
    struct.pack_into(">HH", lying, idat + 4, 30000, 30000)
    return bytes(honest), bytes(lying)


def jxl_bomb():
    """A JPEG XL codestream of a few bytes whose header claims 10^9 x 10^9
    pixels (every other field left at its default)."""
    bits = []

    def put(value, count):
        bits.extend((value >> i) & 1 for i in range(count))

    put(0, 1)  # sizes not in multiples of 8
    put(3, 2)  # the height in 30 bits
    put(10**9 - 1, 30)
    put(0, 3)  # no ratio: the width follows
    put(3, 2)
    put(10**9 - 1, 30)
    put(1, 1)  # every metadata field its default
    out = bytearray(b"\xff\x0a")
    for i in range(0, len(bits), 8):
        out.append(sum(bit << j for j, bit in enumerate(bits[i:i + 8])))
    return bytes(out + b"\0" * 16)


def dng_without_preview(data):
    """The DNG with its preview's strip tag renamed to a tag nobody reads."""
    data = bytearray(data)
    count = struct.unpack_from("<H", data, 8)[0]
    for i in range(count):
        at = 10 + 12 * i
        if struct.unpack_from("<H", data, at)[0] == 273:
            struct.pack_into("<H", data, at, 65000)
    return bytes(data)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        base = os.path.join(tmp, "base.png")
        run("convert", *QUADRANTS, "PNG24:" + base)
        run("heif-enc", "-q", "95", "-o", os.path.join(HERE, "heif_quadrants.heic"), base)
        run("avifenc", "-s", "10", "--min", "0", "--max", "0", base,
            os.path.join(HERE, "avif_quadrants.avif"))
        run("cjxl", "-d", "0", base, os.path.join(HERE, "jxl_quadrants.jxl"))
        run("convert", base, os.path.join(HERE, "ppm_quadrants.ppm"))
        # The preview stored a quarter turn anticlockwise, 24 x 32.
        turned = os.path.join(tmp, "turned.jpg")
        run("convert", base, "-rotate", "-90", "-quality", "95", turned)
        with open(turned, "rb") as f:
            preview = f.read()
        with open(os.path.join(HERE, "dng_preview.dng"), "wb") as f:
            f.write(dng(preview, H, W))
        with open(os.path.join(HERE, "dng_no_preview.dng"), "wb") as f:
            f.write(dng_without_preview(dng(preview, H, W)))
    # Turned by EXIF orientation 6, and in Adobe RGB with its profile: from
    # the JPEG fixtures of the same, each keeping what the JPEG says.
    rotated = os.path.join(PICTURES, "jpeg_exif_rotated.jpg")
    run("cwebp", "-quiet", "-q", "95", "-metadata", "exif", rotated,
        "-o", os.path.join(HERE, "webp_exif_rotated.webp"))
    run("cjxl", "-q", "95", rotated, os.path.join(HERE, "jxl_exif_rotated.jxl"))
    run("cwebp", "-quiet", "-q", "95", "-metadata", "icc", os.path.join(PICTURES, "jpeg_adobergb.jpg"),
        "-o", os.path.join(HERE, "webp_adobergb.webp"))
    # Two plays of red for 100 ms, then green for 250.
    with tempfile.TemporaryDirectory() as tmp:
        red, green = os.path.join(tmp, "red.png"), os.path.join(tmp, "green.png")
        run("convert", "-size", "16x12", "xc:red", "PNG24:" + red)
        run("convert", "-size", "16x12", "xc:lime", "PNG24:" + green)
        run("img2webp", "-loop", "2", "-lossless", "-d", "100", red, "-d", "250", green,
            "-o", os.path.join(HERE, "webp_animated.webp"))
    pixels = [quadrant(x, y) for y in range(H) for x in range(W)]
    with open(os.path.join(HERE, "qoi_quadrants.qoi"), "wb") as f:
        f.write(qoi(pixels, W, H))
    honest, lying = hostile_grids()
    for name, data in (("hostile_grid_huge.heic", honest), ("hostile_grid_lying.heic", lying),
                       ("hostile_bomb.jxl", jxl_bomb())):
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)
    with open(os.path.join(PICTURES, "svg_rects.svg"), "rb") as f:
        svg = f.read()
    with open(os.path.join(HERE, "svgz_rects.svgz"), "wb") as f:
        f.write(gzip.compress(svg, mtime=0))


if __name__ == "__main__":
    main()
