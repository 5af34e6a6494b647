#!/usr/bin/env python3
"""Draws the application icon (three bars of a column chart on a rounded
green square) and writes app/icon/xlchart.ico with 256, 48, 32, 24 and 16 px
images at 32 bpp: the 256 px image PNG-compressed, the others as DIBs.
Standard library only. Run: python3 app/icon/make_icon.py
"""
import os
import struct
import zlib

SIZES = (256, 48, 32, 24, 16)
SUPERSAMPLE = 4  # samples per pixel side, for smooth edges

# Picture in a unit square (0..1, y downwards).
BACKGROUND = (0x1E, 0x7A, 0x45)   # green tile
FRAME = (0x14, 0x55, 0x30)
BARS = (  # x0, x1, top, colour
    (0.22, 0.36, 0.52, (0xFF, 0xFF, 0xFF)),
    (0.43, 0.57, 0.30, (0xFF, 0xD2, 0x4A)),
    (0.64, 0.78, 0.42, (0xFF, 0xFF, 0xFF)),
)
BASELINE = 0.80
AXIS = (0.18, 0.82, 0.80, 0.835, (0xE8, 0xF2, 0xEC))  # x0, x1, y0, y1, colour
MARGIN = 0.04
RADIUS = 0.18
FRAME_WIDTH = 0.035


def in_rounded_square(x, y, inset):
    lo, hi, r = MARGIN + inset, 1.0 - MARGIN - inset, RADIUS - inset
    if x < lo or x > hi or y < lo or y > hi:
        return False
    cx = min(max(x, lo + r), hi - r)
    cy = min(max(y, lo + r), hi - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def sample(x, y):
    """Colour and alpha (0 or 1) of the picture at a point."""
    if not in_rounded_square(x, y, 0.0):
        return (0, 0, 0), 0
    if not in_rounded_square(x, y, FRAME_WIDTH):
        return FRAME, 1
    for x0, x1, top, colour in BARS:
        if x0 <= x <= x1 and top <= y <= BASELINE:
            return colour, 1
    ax0, ax1, ay0, ay1, colour = AXIS
    if ax0 <= x <= ax1 and ay0 <= y <= ay1:
        return colour, 1
    return BACKGROUND, 1


def render(size):
    """Rows of (r, g, b, a), top row first, alpha premultiplied away."""
    n = SUPERSAMPLE
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = a = 0
            for sy in range(n):
                for sx in range(n):
                    colour, alpha = sample((px + (sx + 0.5) / n) / size,
                                           (py + (sy + 0.5) / n) / size)
                    r += colour[0] * alpha
                    g += colour[1] * alpha
                    b += colour[2] * alpha
                    a += alpha
            if a:
                row.append((r // a, g // a, b // a, a * 255 // (n * n)))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def png(rows):
    size = len(rows)
    raw = b"".join(b"\0" + bytes(c for px in row for c in px) for row in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # RGBA, 8 bits
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def dib(rows):
    size = len(rows)
    # BITMAPINFOHEADER: the height counts the colour image and the mask.
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for r, g, b, a in row)
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    return header + pixels + bytes(mask)


def main():
    images = [png(render(s)) if s == 256 else dib(render(s)) for s in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(SIZES, images):
        dim = 0 if size == 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(images)
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "xlchart.ico")
    with open(path, "wb") as f:
        f.write(out)
    print(path, len(out), "bytes")


if __name__ == "__main__":
    main()
