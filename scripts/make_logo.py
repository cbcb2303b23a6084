#!/usr/bin/env python3
"""Draws Glintora's logo: a red recording dot inside a light ring, on
transparency. Writes a square RGBA PNG (ui/logo.png by default); the program
icons are drawn from the same geometry.

    scripts/make_logo.py [OUT.png] [SIZE]
"""
import math
import struct
import sys
import zlib

# Geometry as fractions of the image's side, centred.
RING_OUTER = 0.470
RING_INNER = 0.385
DOT = 0.270
RING_RGB = (0xE8, 0xE9, 0xEC)
DOT_RGB = (0xE5, 0x48, 0x4D)
SUBSAMPLES = 4  # per axis, for smooth edges


def coverage(size, x, y):
    """Fractions of pixel (x, y) covered by the ring and by the dot."""
    ring = dot = 0
    c = size / 2.0
    for sy in range(SUBSAMPLES):
        for sx in range(SUBSAMPLES):
            px = x + (sx + 0.5) / SUBSAMPLES - c
            py = y + (sy + 0.5) / SUBSAMPLES - c
            r = math.hypot(px, py) / size
            if RING_INNER <= r <= RING_OUTER:
                ring += 1
            elif r <= DOT:
                dot += 1
    n = SUBSAMPLES * SUBSAMPLES
    return ring / n, dot / n


def pixel(size, x, y):
    ring, dot = coverage(size, x, y)
    alpha = ring + dot
    if alpha == 0:
        return (0, 0, 0, 0)
    rgb = tuple(round((RING_RGB[i] * ring + DOT_RGB[i] * dot) / alpha) for i in range(3))
    return rgb + (round(alpha * 255),)


def png(size):
    rows = bytearray()
    for y in range(size):
        rows.append(0)  # no filter
        for x in range(size):
            rows.extend(pixel(size, x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "ui/logo.png"
    size = int(sys.argv[2]) if len(sys.argv) > 2 else 256
    with open(out, "wb") as f:
        f.write(png(size))


if __name__ == "__main__":
    main()
