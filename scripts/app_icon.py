#!/usr/bin/env python3
"""Draws Glintora's icon, a red recording dot in a light ring on
transparency, at any size, and writes it as the program's .ico or as a PNG.

    app_icon.py ico OUT.ico        every size the program carries
    app_icon.py png SIZE OUT.png   one square image (the page's logo)

The artwork is defined on a 32-pixel grid (dot radius 10, ring radius 15)
and scaled, so every size is the same picture; edges are smoothed by the
pixel's distance to the circle. Only the standard library is used.
"""

import struct
import sys
import zlib

ICON_SIZES = (16, 20, 24, 32, 40, 48, 64, 128, 256)

DOT_COLOUR = (224, 48, 48)
RING_COLOUR = (240, 240, 240)
DOT_RADIUS = 10.0 / 32.0  # of the image's width
RING_RADIUS = 15.0 / 32.0


def clamp01(value):
    return 0.0 if value < 0.0 else 1.0 if value > 1.0 else value


def draw(size):
    """Rows of (red, green, blue, alpha) tuples, top row first."""
    centre = size / 2.0
    dot_r = DOT_RADIUS * size
    ring_r = RING_RADIUS * size
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            d = ((x + 0.5 - centre) ** 2 + (y + 0.5 - centre) ** 2) ** 0.5
            ring = clamp01(ring_r + 0.5 - d)
            dot = min(ring, clamp01(dot_r + 0.5 - d))
            if ring <= 0.0:
                row.append((0, 0, 0, 0))
                continue
            share = dot / ring  # how much of the covered part is the dot
            colour = tuple(
                int(round(RING_COLOUR[i] + (DOT_COLOUR[i] - RING_COLOUR[i]) * share))
                for i in range(3))
            row.append(colour + (int(ring * 255.0),))
        rows.append(row)
    return rows


def png_bytes(rows):
    size = len(rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\x00" + bytes(c for pixel in row for c in pixel) for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def dib_bytes(rows):
    """A 32-bit icon image: BITMAPINFOHEADER, BGRA rows bottom-up, then the
    1-bit AND mask (set where the pixel is fully transparent)."""
    size = len(rows)
    mask_stride = ((size + 31) // 32) * 4
    pixels = bytearray()
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, (r, g, b, a) in enumerate(row):
            pixels += bytes((b, g, r, a))
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                         len(pixels) + len(mask), 0, 0, 0, 0)
    return header + bytes(pixels) + bytes(mask)


def ico_bytes(sizes):
    # Small sizes as plain bitmaps, which every icon loader reads; 256 as
    # PNG, the form the shell expects at that size.
    images = [png_bytes(draw(s)) if s >= 256 else dib_bytes(draw(s)) for s in sizes]
    out = bytearray(struct.pack("<HHH", 0, 1, len(sizes)))
    offset = 6 + 16 * len(sizes)
    for size, image in zip(sizes, images):
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    for image in images:
        out += image
    return bytes(out)


def main(argv):
    if len(argv) == 3 and argv[1] == "ico":
        data = ico_bytes(ICON_SIZES)
        target = argv[2]
    elif len(argv) == 4 and argv[1] == "png" and argv[2].isdigit() and 1 <= int(argv[2]) <= 1024:
        data = png_bytes(draw(int(argv[2])))
        target = argv[3]
    else:
        sys.stderr.write(__doc__)
        return 2
    with open(target, "wb") as out:
        out.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
