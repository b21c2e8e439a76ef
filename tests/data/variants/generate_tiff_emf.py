#!/usr/bin/env python3
"""Writes the TIFF and EMF variant fixtures of tst_tiffvariants into this directory.

Each file is written byte by byte, so each variant is exactly the one named:
tiny pictures (2 x 2 to 8 x 8) whose pixels the test knows. Run it again only
to change the fixtures.
"""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

BYTE, ASCII, SHORT, LONG, RATIONAL, SSHORT, FLOAT, DOUBLE, LONG8 = 1, 2, 3, 4, 5, 8, 11, 12, 16
FORMATS = {BYTE: "B", ASCII: "B", SHORT: "H", LONG: "I", SSHORT: "h", FLOAT: "f", DOUBLE: "d",
           LONG8: "Q"}

WIDTH, LENGTH, BITS, COMPRESSION, PHOTOMETRIC = 256, 257, 258, 259, 262
ORIENTATION = 274
STRIP_OFFSETS, SAMPLES, ROWS_PER_STRIP, STRIP_BYTES = 273, 277, 278, 279
PLANAR, INKSET, EXTRA_SAMPLES, SAMPLE_FORMAT = 284, 332, 338, 339


def tiff(width, height, bits, samples, photometric, planes, tags=(), big=False, order="<",
         rows_per_strip=None, compression=1):
    """planes: the strips' bytes, in file order. tags: (tag, type, values) beyond the usual."""
    strip_rows = rows_per_strip if rows_per_strip is not None else height
    entries = [(WIDTH, LONG, [width]), (LENGTH, LONG, [height]),
               (BITS, SHORT, [bits] * samples), (COMPRESSION, SHORT, [compression]),
               (PHOTOMETRIC, SHORT, [photometric]), (SAMPLES, SHORT, [samples]),
               (ROWS_PER_STRIP, LONG, [strip_rows])] + list(tags)
    header_size = 16 if big else 8
    offsets, at = [], header_size
    for strip in planes:
        offsets.append(at)
        at += len(strip)
    at += at % 2
    offset_type = LONG8 if big else LONG
    entries += [(STRIP_OFFSETS, offset_type, offsets),
                (STRIP_BYTES, offset_type, [len(s) for s in planes])]
    entries.sort(key=lambda e: e[0])
    ifd_at = at
    entry_size, count_format, inline = (20, "Q", 8) if big else (12, "H", 4)
    ifd_size = (8 if big else 2) + entry_size * len(entries) + (8 if big else 4)
    extra_at = ifd_at + ifd_size
    ifd, extra = struct.pack(order + count_format, len(entries)), b""
    for tag, kind, values in entries:
        if kind == RATIONAL:
            data = b"".join(struct.pack(order + "II", *v) for v in values)
        else:
            data = struct.pack(order + FORMATS[kind] * len(values), *values)
        count = len(values)
        if len(data) <= inline:
            field = data.ljust(inline, b"\0")
        else:
            field = struct.pack(order + ("Q" if big else "I"), extra_at + len(extra))
            extra += data + b"\0" * (len(data) % 2)
        ifd += struct.pack(order + "HH" + ("Q" if big else "I"), tag, kind, count) + field
    ifd += b"\0" * (8 if big else 4)
    mark = b"II" if order == "<" else b"MM"
    if big:
        header = mark + struct.pack(order + "HHHQ", 43, 8, 0, ifd_at)
    else:
        header = mark + struct.pack(order + "HI", 42, ifd_at)
    data = header + b"".join(planes)
    data += b"\0" * (ifd_at - len(data))
    return data + ifd + extra


def pack_bits(values, bits):
    """Samples of any width up to 32 bits, most significant bit first, as TIFF packs them."""
    acc, n, out = 0, 0, bytearray()
    for v in values:
        acc = (acc << bits) | v
        n += bits
        while n >= 8:
            n -= 8
            out.append((acc >> n) & 0xFF)
            acc &= (1 << n) - 1
    if n:
        out.append((acc << (8 - n)) & 0xFF)
    return bytes(out)


def grey_rows(rows, bits):
    """Each row starts on a byte of its own."""
    return b"".join(pack_bits(row, bits) for row in rows)


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def emf(draw):
    """8 x 8 device pixels from (-4, -4), as 96 dpi; draw(rec, quarter) writes the records."""
    records = []

    def rec(kind, payload=b""):
        records.append(struct.pack("<II", kind, 8 + len(payload)) + payload)

    def quarter(index, colour, box):
        r, g, b = colour
        rec(39, struct.pack("<IIII", index, 0, r | g << 8 | b << 16, 0))  # CREATEBRUSHINDIRECT
        rec(37, struct.pack("<I", index))                                  # SELECTOBJECT
        rec(37, struct.pack("<I", 0x80000008))                             # NULL_PEN
        rec(43, struct.pack("<iiii", *box))                                # RECTANGLE

    draw(rec, quarter)
    rec(14, struct.pack("<III", 0, 16, 20))                                # EOF
    body = b"".join(records)
    total = 88 + len(body)
    # 1024 x 768 device pixels over 270 x 203 mm: about 96 dpi, so 8 pixels
    # are about 211 hundredths of a millimetre.
    header = struct.pack("<II", 1, 88) + struct.pack("<iiii", -4, -4, 3, 3) + struct.pack(
        "<iiii", -106, -106, 105, 105) + struct.pack(
        "<IIIIHHIIIiiii", 0x464D4520, 0x10000, total, len(records) + 1, 5, 0, 0, 0, 0,
        1024, 768, 270, 203)
    return header + body


RED, GREEN, BLUE, YELLOW = (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0)


def emf_negative_bounds(rec, quarter):
    """Red, green, blue and yellow quarters drawn where the bounds are."""
    for i, (colour, (x, y)) in enumerate([(RED, (-4, -4)), (GREEN, (0, -4)), (BLUE, (-4, 0)),
                                          (YELLOW, (0, 0))]):
        quarter(i + 1, colour, (x, y, x + 4, y + 4))


def emf_viewport_origin(rec, quarter):
    """The same quarters drawn from (0, 0), the viewport's origin at (-4, -4)."""
    rec(12, struct.pack("<ii", -4, -4))                                    # SETVIEWPORTORGEX
    for i, (colour, (x, y)) in enumerate([(RED, (0, 0)), (GREEN, (4, 0)), (BLUE, (0, 4)),
                                          (YELLOW, (4, 4))]):
        quarter(i + 1, colour, (x, y, x + 4, y + 4))


def emf_window_origin(rec, quarter):
    """The top quarters drawn from (0, 0) with the window's origin at (4, 4),
    saved and restored; the bottom ones where they are."""
    rec(33)                                                                # SAVEDC
    rec(10, struct.pack("<ii", 4, 4))                                      # SETWINDOWORGEX
    quarter(1, RED, (0, 0, 4, 4))
    quarter(2, GREEN, (4, 0, 8, 4))
    rec(34, struct.pack("<i", -1))                                         # RESTOREDC
    quarter(3, BLUE, (-4, 0, 0, 4))
    quarter(4, YELLOW, (0, 0, 4, 4))


def main():
    # 16-bit RGBA, alpha associated: the colours stored already multiplied by
    # it. Straight: opaque red, green at 128, blue at 64, (200, 100, 50) at 192,
    # and nothing.
    def premultiplied(r, g, b, a):
        alpha = a * 257
        return [round(c * 257 * alpha / 65535) for c in (r, g, b)] + [alpha]
    pixels = [premultiplied(255, 0, 0, 255), premultiplied(0, 255, 0, 128),
              premultiplied(0, 0, 255, 64), premultiplied(200, 100, 50, 192)]
    write("tiff_rgba16_assoc.tif",
          tiff(2, 2, 16, 4, 2, [struct.pack("<16H", *sum(pixels, []))],
               tags=[(EXTRA_SAMPLES, SHORT, [1])]))

    # CIELab, 8 bits: L* 0..255 for 0..100, a* and b* signed. White, a red
    # (L* 50.2, a* 64, b* 48), grey (L* 50.2) and black.
    lab = [(255, 0, 0), (128, 64, 48), (128, 0, 0), (0, 0, 0)]
    write("tiff_lab8.tif",
          tiff(2, 2, 8, 3, 8, [b"".join(struct.pack("<Bbb", *p) for p in lab)]))
    # The same in 16 bits, big-endian: L* 0..65535, a* and b* in 256ths.
    write("tiff_lab16.tif",
          tiff(2, 2, 16, 3, 8, [b"".join(struct.pack(">Hhh", l * 257, a * 256, b * 256)
                                         for l, a, b in lab)], order=">"))

    # Grey of 12 bits, three pixels a row, so that each row ends mid-byte.
    write("tiff_grey12.tif",
          tiff(3, 2, 12, 1, 1, [grey_rows([[0, 4095, 2048], [1024, 3072, 4095]], 12)]))
    # The same stored turned (Orientation 6): its first row is the shown
    # picture's right-hand column, top down.
    write("tiff_grey12_turned.tif",
          tiff(3, 2, 12, 1, 1, [grey_rows([[0, 4095, 2048], [1024, 3072, 4095]], 12)],
               tags=[(ORIENTATION, SHORT, [6])]))
    # Grey of 32-bit integers, big-endian.
    write("tiff_grey32.tif",
          tiff(2, 2, 32, 1, 1, [struct.pack(">4I", 0, 0xFFFFFFFF, 0x80000000, 0x40000000)],
               order=">"))
    # Grey of 32-bit floats, 0 black and 1 white; beyond them clamped.
    write("tiff_float32.tif",
          tiff(3, 2, 32, 1, 1, [struct.pack("<6f", 0.0, 1.0, 0.5, 0.25, 2.0, -1.0)],
               tags=[(SAMPLE_FORMAT, SHORT, [3])]))

    # BigTIFF, 8-bit RGB: red, green, blue, white.
    write("tiff_bigtiff.tif",
          tiff(2, 2, 8, 3, 2, [bytes([255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255])],
               big=True))

    # CMYK, 16 bits: green (cyan and yellow), half black, nothing, magenta.
    write("tiff_cmyk16.tif",
          tiff(2, 2, 16, 4, 5, [struct.pack("<16H", 65535, 0, 65535, 0, 0, 0, 0, 32768,
                                            0, 0, 0, 0, 0, 65535, 0, 0)],
               tags=[(INKSET, SHORT, [1])]))

    # Planar RGB, 4 x 4 in quarters (red, green / blue, white), one strip a
    # plane, its RowsPerStrip so large that counting strips with it overflows.
    quarters = [[(255, 0, 0), (255, 0, 0), (0, 255, 0), (0, 255, 0)]] * 2 + \
               [[(0, 0, 255), (0, 0, 255), (255, 255, 255), (255, 255, 255)]] * 2
    planes = [bytes(c[i] for row in quarters for c in row) for i in range(3)]
    write("tiff_planar_rowsperstrip.tif",
          tiff(4, 4, 8, 3, 2, planes, rows_per_strip=0xFFFFFFFE, tags=[(PLANAR, SHORT, [2])]))

    # Valid files in variants not read here. Complex numbers (SampleFormat 6):
    write("tiff_unsupported_complex.tif",
          tiff(2, 2, 64, 1, 1, [struct.pack("<8f", *([0.5, 0.0] * 4))],
               tags=[(SAMPLE_FORMAT, SHORT, [6])]))
    # JPEG 2000 compression, which libtiff has no codec for.
    write("tiff_unsupported_jpeg2000.tif",
          tiff(2, 2, 8, 3, 2, [b"\xff\x4f\xff\x51" + bytes(8)], compression=34712))

    write("emf_negative_bounds.emf", emf(emf_negative_bounds))
    write("emf_negative_bounds_viewport.emf", emf(emf_viewport_origin))
    write("emf_negative_bounds_window.emf", emf(emf_window_origin))


if __name__ == "__main__":
    main()
