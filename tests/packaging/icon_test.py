#!/usr/bin/env python3
"""The desktop icons are the .ico's 256-colour image: every pixel of the PNG
is the colour of the palette entry the .ico gives it, or transparent where
its mask says so; a PNG of a multiple of its size repeats each pixel, one of
another size (48) is the average of the area each of its pixels covers,
colours weighted by opacity, computed here from the overlaps themselves.

    icon_test.py --make-icon make_icon.py
"""
import argparse
from fractions import Fraction
import os
import struct
import subprocess
import sys
import tempfile
import zlib


def read_png(path):
    """(width, height, rows of (R, G, B, A)) of an 8-bit RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert (depth, colour, interlace) == (8, 6, 0), (path, header)
    raw = zlib.decompress(idat)
    stride = 4 * width
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up = previous[i]
            corner = previous[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc
                                      else corner)) & 255
        rows.append([tuple(line[x:x + 4]) for x in range(0, stride, 4)])
        previous = line
    return width, height, rows


def ico_256(path):
    """Rows of (R, G, B, A) of the 8-bit 32 x 32 image of the .ico."""
    with open(path, "rb") as f:
        data = f.read()
    _, kind, count = struct.unpack("<HHH", data[:6])
    assert kind == 1
    for i in range(count):
        w, h, _, _, _, bits, size, offset = struct.unpack("<BBBBHHII", data[6 + 16 * i:22 + 16 * i])
        if bits == 8:
            break
    else:
        raise AssertionError("no 8-bit image in " + path)
    assert (w, h) == (32, 32)
    image = data[offset:offset + size]
    header_size, = struct.unpack("<I", image[:4])
    palette = []
    for k in range(256):
        b, g, r = image[header_size + 4 * k:header_size + 4 * k + 3]
        palette.append((r, g, b))
    pixels = header_size + 4 * 256
    mask = pixels + 32 * 32
    rows = []
    for y in range(32):
        stored = 31 - y  # bottom-up
        row = []
        for x in range(32):
            index = image[pixels + stored * 32 + x]
            transparent = image[mask + stored * 4 + x // 8] >> (7 - x % 8) & 1
            row.append((0, 0, 0, 0) if transparent else palette[index] + (255,))
        rows.append(row)
    return rows


def rounded(value):
    """A non-negative fraction to the nearest integer, halves up."""
    return int(value + Fraction(1, 2))


def area_average(image, size):
    """Rows of (R, G, B, A): each pixel of a size x size grid laid over the
    32 x 32 image takes the overlapped pixels by their shared area."""
    step = Fraction(32, size)

    def overlaps(i):
        start, end = i * step, (i + 1) * step
        return [(k, min(end, k + 1) - max(start, k))
                for k in range(int(start), min(32, int(end) + 1)) if min(end, k + 1) > max(start, k)]

    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            parts = [(image[j][i], wy * wx) for j, wy in overlaps(y) for i, wx in overlaps(x)]
            opacity = sum(w * p[3] for p, w in parts)
            if opacity == 0:
                row.append((0, 0, 0, 0))
                continue
            rgb = tuple(rounded(sum(w * p[3] * p[k] for p, w in parts) / opacity) for k in range(3))
            row.append(rgb + (rounded(opacity / sum(w for _, w in parts)),))
        rows.append(row)
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--make-icon", required=True)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="sivrane-icon-") as scratch:
        ico = os.path.join(scratch, "sivrane.ico")
        sizes = (32, 48, 64, 128)
        command = [sys.executable, args.make_icon, ico]
        for size in sizes:
            command += ["--png", str(size), os.path.join(scratch, "%d.png" % size)]
        subprocess.run(command, check=True)
        want = ico_256(ico)
        # Not a blank image: the drawing has both kinds of pixel.
        alphas = {p[3] for row in want for p in row}
        assert alphas == {0, 255}, alphas
        for size in sizes:
            width, height, rows = read_png(os.path.join(scratch, "%d.png" % size))
            assert (width, height) == (size, size), (size, width, height)
            expected_rows = area_average(want, size)
            if size % 32 == 0:
                # The same, said more simply: each pixel repeated.
                scale = size // 32
                assert expected_rows == [[want[y // scale][x // scale] for x in range(size)]
                                         for y in range(size)]
            else:
                # Blended edges: some pixels are neither opaque nor clear.
                assert any(0 < p[3] < 255 for row in rows for p in row), size
            for y in range(size):
                for x in range(size):
                    expected = expected_rows[y][x]
                    if rows[y][x] != expected:
                        print("FAILED: %d.png at (%d, %d) is %s, not %s" %
                              (size, x, y, rows[y][x], expected))
                        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
