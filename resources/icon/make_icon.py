#!/usr/bin/env python3
"""Draws the program's icon (icon group 103): a page whose middle band is
marked for cutting, and a pair of scissors at it. Writes one .ico with two
32 x 32 images, 16 colours (4 bits per pixel) and 256 colours (8 bits).

    make_icon.py [OUTPUT.ico] [--preview PREVIEW.png] [--png SIZE ICON.png]...

The preview shows both images side by side, eight times enlarged. --png
writes the 256-colour image as a PNG with transparency (for the Linux
desktop), SIZE x SIZE pixels, SIZE at least 32: at a multiple of 32 each
pixel is repeated, so that the drawing stays sharp; at another size (48,
the smallest the desktop's icon theme asks for) each pixel is the average
of the area it covers, colours weighted by their opacity.
Standard library only; the output is the same byte for byte on every run.
"""
import math
import struct
import sys
import zlib

SIZE = 32

# The 16 colours of the Windows VGA palette, in their usual order.
VGA = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, MAROON, NAVY, SILVER, GREY, RED, BLUE, WHITE = 0, 1, 4, 7, 8, 9, 12, 15

# 256 colours: the VGA colours, a 6 x 6 x 6 cube and 24 greys.
PALETTE_256 = (VGA + [(r * 51, g * 51, b * 51) for r in range(6) for g in range(6)
                      for b in range(6)] + [(8 + 10 * i,) * 3 for i in range(24)])

PAGE_LEFT, PAGE_RIGHT, PAGE_TOP, PAGE_BOTTOM, FOLD = 3, 22, 1, 30, 6
BAND_TOP, BAND_BOTTOM, CUT_Y = 14, 19, 16.5
TEXT_LINES = [(6, 17), (9, 19), (12, 14), (22, 18), (25, 12), (28, 16)]


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def mix(a, b, t):
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(3))


def paint(x, y):
    """The pixel at (x, y): None for transparent, else (RGB for 256 colours,
    index of the 16-colour palette)."""
    cx, cy = x + 0.5, y + 0.5
    result = None

    # The page, its folded corner and its outline.
    inside = PAGE_LEFT <= x <= PAGE_RIGHT and PAGE_TOP <= y <= PAGE_BOTTOM
    corner = (x - (PAGE_RIGHT - FOLD)) - (y - PAGE_TOP)  # > 0 beyond the fold line
    if inside and corner <= 0:
        edge = x in (PAGE_LEFT, PAGE_RIGHT) or y in (PAGE_TOP, PAGE_BOTTOM) or corner == 0
        if edge:
            result = ((64, 64, 72), GREY)
        elif BAND_TOP <= y <= BAND_BOTTOM:
            t = (y - BAND_TOP) / (BAND_BOTTOM - BAND_TOP)
            result = (mix((255, 214, 214), (255, 190, 190), t), WHITE)
        else:
            result = (mix((255, 255, 255), (226, 232, 244), y / SIZE), WHITE)
        for line_y, length in TEXT_LINES:
            if y == line_y and PAGE_LEFT + 3 <= x <= PAGE_LEFT + 2 + length and not edge:
                result = ((120, 128, 150), SILVER)
    fold_x, fold_y = x - (PAGE_RIGHT - FOLD), y - PAGE_TOP
    if 0 <= fold_x <= FOLD and 0 <= fold_y <= FOLD and fold_x <= fold_y + 0:
        if fold_x == 0 or fold_y == FOLD or fold_x == fold_y:
            result = ((64, 64, 72), GREY)
        else:
            result = ((200, 204, 214), SILVER)

    # The band's brackets and the dashed cut line through it.
    if PAGE_LEFT + 1 <= x <= PAGE_LEFT + 2 and (y in (BAND_TOP, BAND_BOTTOM) or
                                                BAND_TOP <= y <= BAND_BOTTOM and x == PAGE_LEFT + 1):
        result = ((200, 0, 0), RED)
    if 1 <= x <= 12 and abs(cy - CUT_Y) < 0.6 and (x // 2) % 2 == 0:
        result = ((210, 0, 0), RED)

    # The scissors, open at the cut line: two blades, each straight through
    # the pivot to its ring.
    pivot_x, ring_x, ring_dy, tip_x = 19.0, 26.5, 5.5, 10.5
    for side in (-1, 1):
        ring_y = CUT_Y + side * ring_dy
        tip_y = CUT_Y - side * ring_dy * (pivot_x - tip_x) / (ring_x - pivot_x)
        # The blade ends where its ring begins, so the ring's hole stays open.
        length = math.hypot(ring_x - tip_x, ring_y - tip_y)
        end_x = ring_x - (ring_x - tip_x) * 3.0 / length
        end_y = ring_y - (ring_y - tip_y) * 3.0 / length
        d = segment_distance(cx, cy, tip_x, tip_y, end_x, end_y)
        along = max(0.0, min(1.0, (cx - tip_x) / (pivot_x - tip_x)))
        width = 0.45 + 0.9 * along
        if d < width + 0.75:
            shade = min(1.0, max(0.0, (cx - tip_x) / (ring_x - tip_x)))
            if d < width:
                result = (mix((246, 248, 252), (170, 176, 190), shade), SILVER)
            else:
                result = ((56, 60, 70), GREY if cx < pivot_x else BLACK)
    for side in (-1, 1):
        ring_y = CUT_Y + side * ring_dy
        d = math.hypot(cx - ring_x, cy - ring_y)
        if 1.9 <= d < 4.1:
            t = (cy - (ring_y - 4)) / 8
            result = (mix((80, 120, 240), (10, 30, 140), t), BLUE if d < 3.3 else NAVY)
    if math.hypot(cx - pivot_x, cy - CUT_Y) < 1.0:
        result = ((30, 30, 36), BLACK)
    return result


def nearest(rgb, palette):
    return min(range(len(palette)),
               key=lambda i: sum((palette[i][k] - rgb[k]) ** 2 for k in range(3)))


def render():
    """Rows of (index16, index256, opaque), top row first."""
    cache = {}
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            p = paint(x, y)
            if p is None:
                row.append((0, 0, False))
                continue
            rgb, index16 = p
            if rgb not in cache:
                cache[rgb] = nearest(rgb, PALETTE_256)
            row.append((index16, cache[rgb], True))
        rows.append(row)
    return rows


def icon_image(rows, bits, palette, pick):
    """One icon image: header, palette, colour bitmap, mask; rows bottom-up."""
    pixels = bytearray()
    mask = bytearray()
    for row in reversed(rows):
        indexes = [pick(p) if p[2] else 0 for p in row]
        if bits == 4:
            pixels += bytes((indexes[i] << 4) | indexes[i + 1] for i in range(0, SIZE, 2))
        else:
            pixels += bytes(indexes)
        bitsrow = 0
        for x, p in enumerate(row):
            if not p[2]:
                bitsrow |= 1 << (31 - x)  # 1: transparent
        mask += struct.pack(">I", bitsrow)
    colours = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, bits, 0,
                         len(pixels) + len(mask), 0, 0, 0, 0)
    return header + colours + bytes(pixels) + bytes(mask)


def make_ico(rows):
    images = [(icon_image(rows, 4, VGA, lambda p: p[0]), 16, 4),
              (icon_image(rows, 8, PALETTE_256, lambda p: p[1]), 0, 8)]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for data, colour_count, bits in images:
        out += struct.pack("<BBBBHHII", SIZE, SIZE, colour_count, 0, 1, bits, len(data), offset)
        offset += len(data)
    return out + b"".join(data for data, _, _ in images)


def write_png(path, width, height, pixel, alpha=False):
    """`pixel` gives (R, G, B), or (R, G, B, A) with `alpha`."""
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            raw += bytes(pixel(x, y))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8,
                                                                    6 if alpha else 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def write_preview(path, rows, scale=8):
    def pixel(x, y):
        image, px = divmod(x // scale, SIZE + 2)
        py = y // scale
        if px >= SIZE:
            return (255, 255, 255)
        p = rows[py][px]
        if not p[2]:
            return (255, 255, 255) if (px + py) % 2 else (220, 220, 220)
        return VGA[p[0]] if image == 0 else PALETTE_256[p[1]]
    write_png(path, (2 * SIZE + 2) * scale, SIZE * scale, pixel)


def rounded(numerator, denominator):
    """numerator / denominator to the nearest integer, halves up."""
    return (2 * numerator + denominator) // (2 * denominator)


def write_icon_png(path, rows, size):
    # Each pixel repeated `up` times makes a grid that `down` x `down`
    # blocks of it divide into SIZE x SIZE exactly.
    common = math.gcd(size, SIZE)
    up, down = size // common, SIZE // common

    def colour(x, y):
        p = rows[y // up][x // up]
        return PALETTE_256[p[1]] + (255,) if p[2] else (0, 0, 0, 0)

    def pixel(x, y):
        block = [colour(x * down + i, y * down + j) for j in range(down) for i in range(down)]
        weight = sum(c[3] for c in block)
        if weight == 0:
            return (0, 0, 0, 0)
        return tuple(rounded(sum(c[k] * c[3] for c in block), weight) for k in range(3)) + \
            (rounded(weight, len(block)),)
    write_png(path, size, size, pixel, alpha=True)


USAGE = "usage: make_icon.py [OUTPUT.ico] [--preview PREVIEW.png] [--png SIZE ICON.png]...\n"


def main(argv):
    ico, preview, pngs = None, None, []
    args = argv[1:]
    while args:
        if args[0] == "--preview" and len(args) >= 2 and preview is None:
            preview, args = args[1], args[2:]
        elif args[0] == "--png" and len(args) >= 3 and args[1].isdigit() and \
                int(args[1]) >= SIZE:
            pngs.append((int(args[1]), args[2]))
            args = args[3:]
        elif not args[0].startswith("--") and ico is None:
            ico, args = args[0], args[1:]
        else:
            sys.stderr.write(USAGE)
            return 2
    if ico is None and preview is None and not pngs:
        sys.stderr.write(USAGE)
        return 2
    rows = render()
    if ico is not None:
        with open(ico, "wb") as f:
            f.write(make_ico(rows))
    if preview is not None:
        write_preview(preview, rows)
    for size, path in pngs:
        write_icon_png(path, rows, size)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
