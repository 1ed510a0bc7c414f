#!/usr/bin/env python3
"""Draws the application icon and writes every icon file of the program.

Writes, next to this script:
  <N>x<N>.png for N in SIZES   the ten icon images (also the bundle's 32x32.png and 128x128.png)
  128x128@2x.png               the bundle's high-density icon (the 256 x 256 image)
  icon.ico                     the ten images as PNG entries, smallest first

The icon is a rounded square with a blue-to-violet gradient and a bold white "T" with a soft
shadow. Every pixel is the average of a grid of samples in premultiplied colour, so edges are
anti-aliased and the corners outside the square are fully transparent.

The PNG files hold only IHDR, IDAT and IEND (8-bit RGBA, not interlaced) and no IDAT chunk is
larger than 65,536 bytes, because the executable's icon resources are built from these bytes as
they are. Standard library only, so the script runs anywhere python3 does.
"""

import math
import os
import struct
import sys
import zlib

SIZES = (16, 20, 24, 32, 40, 48, 64, 96, 128, 256)
MAX_IDAT_BYTES = 65536

# Geometry in unit coordinates: (0, 0) is the top-left corner of the image, (1, 1) the bottom-right.
MARGIN = 1.0 / 16.0
CORNER_RADIUS = 0.21
TOP_COLOUR = (0x4F, 0x8D, 0xFD)
BOTTOM_COLOUR = (0x7B, 0x3F, 0xE4)
GLYPH_COLOUR = (0xFF, 0xFF, 0xFF)
# The "T": a bar and a stem, each a rounded rectangle (x0, y0, x1, y1, corner radius).
GLYPH_BAR = (0.235, 0.235, 0.765, 0.405, 0.06)
GLYPH_STEM = (0.4125, 0.30, 0.5875, 0.775, 0.06)
SHADOW_OFFSET = 0.028
SHADOW_SOFTNESS = 0.05
SHADOW_OPACITY = 0.30


def rounded_box_distance(px, py, box):
    """Signed distance from (px, py) to a rounded rectangle; negative inside."""
    x0, y0, x1, y1, radius = box
    cx, cy = (x0 + x1) * 0.5, (y0 + y1) * 0.5
    qx = abs(px - cx) - ((x1 - x0) * 0.5 - radius)
    qy = abs(py - cy) - ((y1 - y0) * 0.5 - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


BACKGROUND = (MARGIN, MARGIN, 1.0 - MARGIN, 1.0 - MARGIN, CORNER_RADIUS)


def glyph_distance(px, py):
    return min(rounded_box_distance(px, py, GLYPH_BAR), rounded_box_distance(px, py, GLYPH_STEM))


def smoothstep(edge0, edge1, x):
    t = min(max((x - edge0) / (edge1 - edge0), 0.0), 1.0)
    return t * t * (3.0 - 2.0 * t)


def sample(px, py):
    """Straight-alpha colour of the artwork at one point, as floats in 0..255 and alpha in 0..1."""
    if rounded_box_distance(px, py, BACKGROUND) > 0.0:
        return 0.0, 0.0, 0.0, 0.0
    if glyph_distance(px, py) <= 0.0:
        r, g, b = GLYPH_COLOUR
        return float(r), float(g), float(b), 1.0
    # Diagonal gradient, lighter at the top left.
    t = min(max((px * 0.35 + py * 0.65 - MARGIN) / (1.0 - 2.0 * MARGIN), 0.0), 1.0)
    r, g, b = (top + (bottom - top) * t for top, bottom in zip(TOP_COLOUR, BOTTOM_COLOUR))
    # The glyph's shadow falls straight down and fades out over SHADOW_SOFTNESS.
    shade = SHADOW_OPACITY * (1.0 - smoothstep(-SHADOW_SOFTNESS * 0.3, SHADOW_SOFTNESS,
                                               glyph_distance(px, py - SHADOW_OFFSET)))
    keep = 1.0 - shade
    return r * keep, g * keep, b * keep, 1.0


def dither(x, y, channel):
    """Deterministic triangular noise in (-1, 1): breaks up banding in the 8-bit gradient."""
    h = (x * 73856093) ^ (y * 19349663) ^ (channel * 83492791)
    h = (h ^ (h >> 13)) * 0x5BD1E995 & 0xFFFFFFFF
    h ^= h >> 15
    u1 = (h & 0xFFFF) / 65536.0
    u2 = (h >> 16) / 65536.0
    return u1 - u2


def render(size):
    """Returns the image as rows of straight-alpha RGBA bytes, top row first."""
    grid = 8 if size <= 64 else 4
    offsets = [(i + 0.5) / grid for i in range(grid)]
    count = grid * grid
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            sr = sg = sb = sa = 0.0
            for oy in offsets:
                py = (y + oy) / size
                for ox in offsets:
                    r, g, b, a = sample((x + ox) / size, py)
                    sr += r * a
                    sg += g * a
                    sb += b * a
                    sa += a
            alpha = sa / count
            if alpha <= 0.0:
                row += b"\0\0\0\0"
                continue
            pixel = []
            for channel, total in enumerate((sr, sg, sb)):
                value = total / sa + dither(x, y, channel)
                pixel.append(min(max(int(round(value)), 0), 255))
            pixel.append(min(max(int(round(alpha * 255.0)), 0), 255))
            row += bytes(pixel)
        rows.append(bytes(row))
    return rows


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filter_rows(rows, bpp=4):
    """PNG filtering, choosing per row the filter with the smallest sum of absolute residuals."""
    out = bytearray()
    previous = bytes(len(rows[0]))
    for row in rows:
        candidates = []
        for kind in range(5):
            residual = bytearray(len(row))
            for i, value in enumerate(row):
                left = row[i - bpp] if i >= bpp else 0
                up = previous[i]
                upper_left = previous[i - bpp] if i >= bpp else 0
                predictor = (0, left, up, (left + up) // 2, paeth(left, up, upper_left))[kind]
                residual[i] = (value - predictor) & 0xFF
            cost = sum(v if v < 128 else 256 - v for v in residual)
            candidates.append((cost, kind, residual))
        _, kind, residual = min(candidates, key=lambda c: (c[0], c[1]))
        out.append(kind)
        out += residual
        previous = row
    return bytes(out)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def encode_png(size, rows):
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    compressed = zlib.compress(filter_rows(rows), 9)
    out = bytearray(b"\x89PNG\r\n\x1a\n")
    out += chunk(b"IHDR", header)
    for start in range(0, len(compressed), MAX_IDAT_BYTES):
        out += chunk(b"IDAT", compressed[start:start + MAX_IDAT_BYTES])
    out += chunk(b"IEND", b"")
    return bytes(out)


def encode_ico(images):
    """images: (size, png bytes) in ascending size. Every entry holds the PNG stream as it is."""
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, png in images:
        stored = 0 if size == 256 else size
        out += struct.pack("<BBBBHHII", stored, stored, 0, 0, 1, 32, len(png), offset)
        offset += len(png)
    for _, png in images:
        out += png
    return bytes(out)


def main():
    folder = os.path.dirname(os.path.abspath(__file__))
    images = []
    for size in SIZES:
        png = encode_png(size, render(size))
        images.append((size, png))
        with open(os.path.join(folder, f"{size}x{size}.png"), "wb") as f:
            f.write(png)
        print(f"{size}x{size}.png: {len(png)} bytes", file=sys.stderr)
    largest = dict(images)[256]
    with open(os.path.join(folder, "128x128@2x.png"), "wb") as f:
        f.write(largest)
    with open(os.path.join(folder, "icon.ico"), "wb") as f:
        f.write(encode_ico(images))


if __name__ == "__main__":
    main()
