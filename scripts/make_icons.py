#!/usr/bin/env python3
"""Draws Kemro's application icons and writes them to icons/.

The mark: a dark rounded square (the Start page's #0b0d10) with a light
"K" (#c8cdd4) whose lower leg ends in a teal accent. Drawn from signed
distances with 4x4 supersampling, so every size is rendered, not scaled.
Writes the PNG sizes, icon.ico (PNG entries) and icon.icns (PNG entries).
Run again after changing the artwork; the files are committed.
"""
import math
import os
import struct
import sys
import zlib

BACKGROUND = (0x0B, 0x0D, 0x10)
FOREGROUND = (0xC8, 0xCD, 0xD4)
ACCENT = (0x3F, 0xC1, 0xB0)


def rounded_square(x, y, half, radius):
    qx = abs(x) - (half - radius)
    qy = abs(y) - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def segment(x, y, ax, ay, bx, by):
    px, py = x - ax, y - ay
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, (px * dx + py * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - dx * t, py - dy * t)


def shade(x, y):
    """Colour and coverage at (x, y) in [-1, 1]^2."""
    if rounded_square(x, y, 0.94, 0.26) > 0:
        return None
    stroke = 0.085
    stem = segment(x, y, -0.36, -0.5, -0.36, 0.5)
    upper = segment(x, y, -0.3, 0.06, 0.38, -0.5)
    lower = segment(x, y, -0.14, -0.08, 0.4, 0.5)
    if min(stem, upper) < stroke:
        return FOREGROUND
    if lower < stroke:
        # The leg fades from the letter's colour into the accent.
        t = max(0.0, min(1.0, (y + 0.08) / 0.58))
        return tuple(round(f + (a - f) * t) for f, a in zip(FOREGROUND, ACCENT))
    return BACKGROUND


def render(size):
    samples = 4
    rows = []
    for j in range(size):
        row = bytearray()
        for i in range(size):
            r = g = b = a = 0
            for sj in range(samples):
                for si in range(samples):
                    x = ((i + (si + 0.5) / samples) / size) * 2 - 1
                    y = ((j + (sj + 0.5) / samples) / size) * 2 - 1
                    colour = shade(x, y)
                    if colour is not None:
                        r += colour[0]; g += colour[1]; b += colour[2]; a += 255
            n = samples * samples
            covered = a // 255
            if covered:
                row += bytes((r // covered, g // covered, b // covered, a // n))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def png(rows, size):
    raw = b"".join(b"\x00" + row for row in rows)
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        blobs += data
    return header + entries + blobs


def icns(images):
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "icons")
    cache = {}
    def image(size):
        if size not in cache:
            cache[size] = png(render(size), size)
        return cache[size]
    outputs = {
        "32x32.png": image(32),
        "128x128.png": image(128),
        "128x128@2x.png": image(256),
        "512x512.png": image(512),
        "icon.png": image(512),
        "icon.ico": ico([(s, image(s)) for s in (16, 24, 32, 48, 64, 256)]),
        "icon.icns": icns([(b"ic07", image(128)), (b"ic08", image(256)), (b"ic09", image(512))]),
    }
    os.makedirs(folder, exist_ok=True)
    for name, data in outputs.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
