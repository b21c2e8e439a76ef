#!/usr/bin/env python3
"""Writes the format-variant fixtures of tst_rastervariants (TGA, BMP, ICO, APNG) into this directory.

Each is a tiny TGA, BMP, ICO or animated PNG written byte by byte, so that each is exactly the
variant named. Most hold the same 3 x 2 picture: red, green, blue over white,
black, grey; an odd width makes every row padded, and no two pixels alike shows
a picture mirrored or upside down. Run it again only to change the fixtures.
"""

import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
RED, GREEN, BLUE = (255, 0, 0), (0, 255, 0), (0, 0, 255)
WHITE, BLACK, GREY = (255, 255, 255), (0, 0, 0), (128, 128, 128)
PICTURE = [[RED, GREEN, BLUE], [WHITE, BLACK, GREY]]
COLOURS = [RED, GREEN, BLUE, WHITE, BLACK, GREY]
# Grey and alpha of the grey-with-alpha pictures: the last pixel stored of
# one row is the first of the next either way up, for a run across rows.
GREY_ALPHA = [[(255, 255), (128, 255), (0, 128)], [(64, 0), (200, 64), (255, 255)]]
# Alpha of PICTURE's pixels where a fixture has alpha.
ALPHA = [[255, 128, 0], [255, 64, 255]]


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def pad4(line):
    return line + b"\0" * (-len(line) % 4)


def scaled(value, bits):
    """An 8-bit value in a field of the given width."""
    return round(value * ((1 << bits) - 1) / 255)


# --- TGA ----------------------------------------------------------------------

def tga_header(kind, width, height, bits, descriptor, map_spec=(0, 0, 0)):
    first, length, entry_bits = map_spec
    return struct.pack("<BBBHHBHHHHBB", 0, 1 if length else 0, kind, first, length, entry_bits,
                       0, 0, width, height, bits, descriptor)


def tga_rows(rows, descriptor):
    """rows, top first, in the order the descriptor's origin stores them."""
    if descriptor & 0x10:  # right to left
        rows = [row[::-1] for row in rows]
    if not descriptor & 0x20:  # bottom first
        rows = rows[::-1]
    return rows


def tga_origin(descriptor):
    rows = tga_rows(PICTURE, descriptor)
    data = b"".join(bytes([b, g, r]) for row in rows for r, g, b in row)
    return tga_header(2, 3, 2, 24, descriptor) + data


def tga_grey_alpha(rle):
    descriptor = 0x08 if rle else 0x28  # eight bits of alpha; bottom-left when RLE
    pixels = [bytes(p) for row in tga_rows(GREY_ALPHA, descriptor) for p in row]
    if rle:
        # A run across the end of the first row, then a raw packet of the rest,
        # as writers of the format's first version did.
        assert pixels[2] == pixels[3]
        data = bytes([0x80 | 1]) + pixels[2]
        data = bytes([1]) + pixels[0] + pixels[1] + data + bytes([1]) + pixels[4] + pixels[5]
        return tga_header(11, 3, 2, 16, descriptor) + data
    return tga_header(3, 3, 2, 16, descriptor) + b"".join(pixels)


def tga_interleaved():
    """The format's first version: rows interleaved two ways (bits 6 and 7 of
    the descriptor, which its second version reserves), 2 x 4, no footer."""
    rows = [[RED, GREEN], [BLUE, WHITE], [BLACK, GREY], [GREEN, RED]]
    stored = rows[0::2] + rows[1::2]
    data = b"".join(bytes([b, g, r]) for row in stored for r, g, b in row)
    return tga_header(2, 2, 4, 24, 0x20 | 0x40) + data


def tga_colour_mapped_huffman():
    """The format's first version: type 32, colour-map indices Huffman, delta
    and run-length coded. A valid header and map; the coding is not read here."""
    palette = b"".join(bytes([b, g, r]) for r, g, b in COLOURS)
    return tga_header(32, 3, 2, 8, 0x20, (0, len(COLOURS), 24)) + palette + bytes(8)


# --- BMP ----------------------------------------------------------------------

def bmp_file(info, palette, data, gap=b""):
    """gap: bytes between the palette and the pixels, which bfOffBits skips."""
    offset = 14 + len(info) + len(palette) + len(gap)
    return (struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
            + info + palette + gap + data)


def indexed_rows(bits, rows=PICTURE):
    """Bottom-up rows of indices into COLOURS, packed bits to a pixel."""
    data = b""
    for row in rows[::-1]:
        indices = [COLOURS.index(c) for c in row]
        if bits == 8:
            line = bytes(indices)
        else:
            indices += [0] * (len(indices) % 2)
            line = bytes(a << 4 | b for a, b in zip(indices[0::2], indices[1::2]))
        data += pad4(line)
    return data


def bmp_os2_short_palette():
    """OS/2 1.x: 12-byte header, 8 bits, a palette of six three-byte entries,
    and the pixels where bfOffBits says, eight bytes after it."""
    info = struct.pack("<IHHHH", 12, 3, 2, 1, 8)
    palette = b"".join(bytes([b, g, r]) for r, g, b in COLOURS)
    return bmp_file(info, palette, indexed_rows(8), gap=b"\xAA" * 8)


def bmp_os2v2(header_size, colours_used):
    """OS/2 2.x: a header of header_size bytes (16 to 64: the fields past it
    are zero), 4 bits, four-byte palette entries."""
    fields = struct.pack("<IiiHHIIiiII", header_size, 3, 2, 1, 4, 0, 0, 0, 0, colours_used, 0)
    info = (fields + b"\0" * 24)[:header_size]
    colours = COLOURS + [BLACK] * (16 - len(COLOURS)) if colours_used == 0 else COLOURS
    palette = b"".join(bytes([b, g, r, 0]) for r, g, b in colours)
    return bmp_file(info, palette, indexed_rows(4))


def masked_rows(masks, bits, rows=PICTURE, alpha=None):
    """Bottom-up rows of pixels of bits bits, each colour in its mask."""
    data = b""
    for y in range(len(rows) - 1, -1, -1):
        line = b""
        for x, colour in enumerate(rows[y]):
            values = list(colour) + ([alpha[y][x]] if alpha else [])
            word = 0
            for value, mask in zip(values, masks):
                shift = (mask & -mask).bit_length() - 1
                word |= scaled(value, bin(mask).count("1")) << shift
            line += struct.pack("<I" if bits == 32 else "<H", word)
        data += pad4(line)
    return data


def bmp_bitfields_11_11_10():
    """BITMAPINFOHEADER, BI_BITFIELDS, 32 bits: red and green of 11 bits, blue
    of 10, the masks after the header."""
    masks = (0xFFE00000, 0x001FFC00, 0x000003FF)
    data = masked_rows(masks, 32)
    info = struct.pack("<IiiHHIIiiII", 40, 3, 2, 1, 32, 3, len(data), 2835, 2835, 0, 0)
    return bmp_file(info, struct.pack("<III", *masks), data)


def bmp_v2_565():
    """BITMAPV2INFOHEADER (52 bytes), BI_BITFIELDS, 16 bits 5-6-5, the RGB
    masks inside the header."""
    masks = (0xF800, 0x07E0, 0x001F)
    data = masked_rows(masks, 16)
    info = struct.pack("<IiiHHIIiiIIIII", 52, 3, 2, 1, 16, 3, len(data), 2835, 2835, 0, 0, *masks)
    return bmp_file(info, b"", data)


def bmp_v3_rgba():
    """BITMAPV3INFOHEADER (56 bytes), BI_BITFIELDS, 32 bits, alpha in its own
    mask inside the header."""
    masks = (0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)
    data = masked_rows(masks, 32, alpha=ALPHA)
    info = struct.pack("<IiiHHIIiiIIIIII", 56, 3, 2, 1, 32, 3, len(data), 2835, 2835, 0, 0, *masks)
    return bmp_file(info, b"", data)


def bmp_rgba64():
    """64 bits to a pixel: four 16-bit fixed-point channels; valid, rarely read."""
    data = b""
    for row in PICTURE[::-1]:
        data += b"".join(struct.pack("<HHHH", b * 32, g * 32, r * 32, 8192) for r, g, b in row)
    info = struct.pack("<IiiHHIIiiII", 40, 3, 2, 1, 64, 0, len(data), 2835, 2835, 0, 0)
    return bmp_file(info, b"", data)


def bmp_os2_huffman():
    """OS/2 2.x, 1 bit, compression 3: modified Huffman (CCITT group 3, one
    dimension), each row of eight white pixels a white run of 8 ("10011")."""
    rows = bytes([0b10011000]) * 2
    info = struct.pack("<IiiHHIIiiII", 64, 8, 2, 1, 1, 3, len(rows), 0, 0, 2, 0) + b"\0" * 24
    palette = bytes([255, 255, 255, 0, 0, 0, 0, 0])
    return bmp_file(info, palette, rows)


def bmp_os2_array(entries):
    """An OS/2 bitmap array: a chain of 14-byte headers ("BA", its size, the
    offset of the next, the display's size), each followed by a file header
    and an info header whose pixel offsets count from the start of the file.
    entries: (kind, info, palette, pixels) of each, in order."""
    headers = 14 + 14
    infos = b""
    starts = []
    for kind, info, palette, _ in entries:
        starts.append(len(infos))
        infos += bytes(headers) + info + palette
    out, at = b"", len(infos)
    for i, (kind, info, palette, pixels) in enumerate(entries):
        start = starts[i]
        following = starts[i + 1] if i + 1 < len(entries) else 0
        array = struct.pack("<2sIIHH", b"BA", 40, following, 0, 0)
        file_header = struct.pack("<2sIhhI", kind, headers + len(info) + len(palette), 0, 0, at)
        out += array + file_header + info + palette
        at += len(pixels)
    return out + b"".join(e[3] for e in entries)


def bmp_os2_array_of_bitmaps():
    """Two bitmaps, 1 x 1 and 3 x 2 (OS/2 1.x, 8 bits): the larger is shown."""
    palette = b"".join(bytes([b, g, r]) for r, g, b in COLOURS)
    small = (b"BM", struct.pack("<IHHHH", 12, 1, 1, 1, 24), b"", pad4(bytes([0, 0, 255])))
    large = (b"BM", struct.pack("<IHHHH", 12, 3, 2, 1, 8), palette, indexed_rows(8))
    return bmp_os2_array([small, large])


def bmp_os2_array_of_icons():
    """An array of one OS/2 colour icon ("CI"): its AND and XOR masks, 2 x 2,
    then its colours. Valid; not a picture this viewer reads."""
    masks = (b"CI", struct.pack("<IHHHH", 12, 2, 4, 1, 1), bytes([0, 0, 0, 255, 255, 255]),
             bytes(16))
    colours = (b"CI", struct.pack("<IHHHH", 12, 2, 2, 1, 24), b"", bytes(16))
    return bmp_os2_array([masks, colours])


# --- ICO ----------------------------------------------------------------------

def ico(entry, image):
    width, height, colours, bits = entry
    return (struct.pack("<HHH", 0, 1, 1)
            + struct.pack("<BBBBHHII", width, height, colours, 0, 1, bits, len(image), 22) + image)


def ico_dib_disagrees():
    """The entry says 16 x 16 with 16 colours; its image is 3 x 2 at 24 bits,
    the grey pixel masked out."""
    xor = b"".join(pad4(b"".join(bytes([b, g, r]) for r, g, b in row)) for row in PICTURE[::-1])
    mask = bytes([0b00100000, 0, 0, 0]) + bytes(4)  # bottom row first: (2,1) transparent
    info = struct.pack("<IiiHHIIiiII", 40, 3, 4, 1, 24, 0, len(xor) + len(mask), 0, 0, 0, 0)
    return ico((16, 16, 16, 4), info + xor + mask)


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(rows, alpha):
    raw = b"".join(b"\0" + b"".join(bytes(c) + bytes([a]) for c, a in zip(row, arow))
                   for row, arow in zip(rows, alpha))
    ihdr = struct.pack(">IIBBBBB", len(rows[0]), len(rows), 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr)
            + png_chunk(b"IDAT", zlib.compress(raw)) + png_chunk(b"IEND", b""))


def ico_png_disagrees():
    """The entry says 32 x 32 at 8 bits; its image is a 3 x 2 PNG with alpha."""
    return ico((32, 32, 0, 8), png(PICTURE, ALPHA))


# --- APNG ---------------------------------------------------------------------

NONE, BACKGROUND, PREVIOUS = 0, 1, 2  # dispose_op
SOURCE, OVER = 0, 1  # blend_op


def png_data(rows):
    """Compressed scanlines; each pixel is its bytes (an index, or RGBA)."""
    return zlib.compress(b"".join(b"\0" + b"".join(bytes(p) for p in row) for row in rows))


def apng(size, frames, plays=0, colour_type=6, before_idat=b"", default=None, sequence=None):
    """frames: (x, y, rows, delay_num, delay_den, dispose, blend) each. The
    first frame is the default image unless default gives rows of its own.
    sequence, when given, replaces the sequence numbers in order."""
    numbers = iter(sequence if sequence is not None else range(1 << 20))
    out = b"\x89PNG\r\n\x1a\n" + png_chunk(
        b"IHDR", struct.pack(">IIBBBBB", size[0], size[1], 8, colour_type, 0, 0, 0))
    out += png_chunk(b"acTL", struct.pack(">II", len(frames), plays)) + before_idat

    def fctl(frame):
        x, y, rows, num, den, dispose, blend = frame
        return png_chunk(b"fcTL", struct.pack(">IIIIIHHBB", next(numbers), len(rows[0]),
                                              len(rows), x, y, num, den, dispose, blend))

    if default is None:
        out += fctl(frames[0]) + png_chunk(b"IDAT", png_data(frames[0][2]))
        frames = frames[1:]
    else:
        out += png_chunk(b"IDAT", png_data(default))
    for frame in frames:
        out += fctl(frame)
        out += png_chunk(b"fdAT", struct.pack(">I", next(numbers)) + png_data(frame[2]))
    return out + png_chunk(b"IEND", b"")


def apng_three():
    """Three 3 x 2 frames, red, green and blue, through a palette with
    transparency (chunks each frame needs from before IDAT); 100 ms, 250 ms
    and 30 ms (3/0: a denominator of 0 is hundredths); two plays."""
    palette = png_chunk(b"PLTE", bytes(RED + GREEN + BLUE)) + png_chunk(b"tRNS", b"\xff\xff\x80")
    solid = lambda index: [[(index,)] * 3] * 2
    return apng((3, 2), [(0, 0, solid(0), 1, 10, NONE, SOURCE),
                         (0, 0, solid(1), 25, 100, NONE, SOURCE),
                         (0, 0, solid(2), 3, 0, NONE, SOURCE)],
                plays=2, colour_type=3, before_idat=palette)


def apng_dispose_blend():
    """A 2 x 2 canvas: blue; red at half alpha over its right column, then
    put back (dispose previous); green over its bottom row, then cleared
    (dispose background); a transparent pixel at its top left, replacing
    (blend source)."""
    blue = (0, 0, 255, 255)
    return apng((2, 2), [(0, 0, [[blue, blue], [blue, blue]], 1, 10, NONE, SOURCE),
                         (1, 0, [[(255, 0, 0, 128)], [(255, 0, 0, 128)]], 1, 10, PREVIOUS, OVER),
                         (0, 1, [[(0, 255, 0, 255), (0, 255, 0, 255)]], 1, 10, BACKGROUND, SOURCE),
                         (0, 0, [[(255, 255, 255, 0)]], 1, 10, NONE, SOURCE)])


def apng_hidden_default():
    """A white default image that is no frame, for viewers without APNG;
    then red over the canvas and green in its bottom-right pixel."""
    white = [[(255, 255, 255, 255)] * 2] * 2
    return apng((2, 2), [(0, 0, [[(255, 0, 0, 255)] * 2] * 2, 1, 10, NONE, SOURCE),
                         (1, 1, [[(0, 255, 0, 255)]], 1, 10, NONE, OVER)], default=white)


def apng_bad_sequence():
    """apng_three's frames with the third frame's fcTL numbered out of turn."""
    palette = png_chunk(b"PLTE", bytes(RED + GREEN + BLUE))
    solid = lambda index: [[(index,)] * 3] * 2
    return apng((3, 2), [(0, 0, solid(0), 1, 10, NONE, SOURCE),
                         (0, 0, solid(1), 1, 10, NONE, SOURCE),
                         (0, 0, solid(2), 1, 10, NONE, SOURCE)],
                colour_type=3, before_idat=palette, sequence=[0, 1, 2, 4, 5])


def png_wide_row():
    """One transparent row of 100000 pixels: a row libpng holds whole."""
    ihdr = struct.pack(">IIBBBBB", 100000, 1, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr)
            + png_chunk(b"IDAT", zlib.compress(bytes(1 + 4 * 100000))) + png_chunk(b"IEND", b""))


def main():
    for descriptor, name in ((0x00, "bottomleft"), (0x10, "bottomright"), (0x20, "topleft"),
                             (0x30, "topright")):
        write("tga_%s.tga" % name, tga_origin(descriptor))
    write("tga_greyalpha.tga", tga_grey_alpha(False))
    write("tga_greyalpha_rle.tga", tga_grey_alpha(True))
    write("tga_interleaved.tga", tga_interleaved())
    write("tga_type32.tga", tga_colour_mapped_huffman())
    write("bmp_os2_shortpalette.bmp", bmp_os2_short_palette())
    write("bmp_os2v2_16.bmp", bmp_os2v2(16, 0))
    write("bmp_os2v2_64.bmp", bmp_os2v2(64, len(COLOURS)))
    write("bmp_bitfields_111110.bmp", bmp_bitfields_11_11_10())
    write("bmp_v2_565.bmp", bmp_v2_565())
    write("bmp_v3_rgba.bmp", bmp_v3_rgba())
    write("bmp_rgba64.bmp", bmp_rgba64())
    write("bmp_os2_huffman.bmp", bmp_os2_huffman())
    write("bmp_os2_array.bmp", bmp_os2_array_of_bitmaps())
    write("bmp_os2_array_icons.bmp", bmp_os2_array_of_icons())
    write("ico_dib_disagrees.ico", ico_dib_disagrees())
    write("ico_png_disagrees.ico", ico_png_disagrees())
    write("apng_three.png", apng_three())
    write("apng_dispose_blend.png", apng_dispose_blend())
    write("apng_hidden_default.png", apng_hidden_default())
    write("apng_bad_sequence.png", apng_bad_sequence())
    write("png_wide_row.png", png_wide_row())


if __name__ == "__main__":
    main()
