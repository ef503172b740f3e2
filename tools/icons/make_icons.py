#!/usr/bin/env python3
"""Draws the ZELK mark (a white "Z" on a violet rounded square) and writes every
icon file the project ships. Standard library only; run from the repository
root:  python3 tools/icons/make_icons.py
"""
import os
import struct
import zlib

BG = (91, 61, 245)       # violet
FG = (255, 255, 255)     # the letter
MARGIN = 0.04            # transparent border, as a share of the side
RADIUS = 0.22            # corner radius, as a share of the side
LEVELS = 15              # coverage steps; keeps the palette form under 256 colours

# The letter as three convex polygons in unit coordinates (y grows downwards).
Z_PARTS = [
    [(0.28, 0.25), (0.72, 0.25), (0.72, 0.37), (0.28, 0.37)],  # top bar
    [(0.57, 0.37), (0.72, 0.37), (0.43, 0.63), (0.28, 0.63)],  # diagonal
    [(0.28, 0.63), (0.72, 0.63), (0.72, 0.75), (0.28, 0.75)],  # bottom bar
]


def in_square(x, y):
    lo, hi = MARGIN, 1.0 - MARGIN
    if x < lo or x > hi or y < lo or y > hi:
        return False
    r = RADIUS
    cx = min(max(x, lo + r), hi - r)
    cy = min(max(y, lo + r), hi - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def in_convex(poly, x, y):
    n = len(poly)
    for i in range(n):
        x1, y1 = poly[i]
        x2, y2 = poly[(i + 1) % n]
        if (x2 - x1) * (y - y1) - (y2 - y1) * (x - x1) < 0:
            return False
    return True


def in_letter(x, y):
    return any(in_convex(p, x, y) for p in Z_PARTS)


def coverage(size):
    """Per pixel (square coverage, letter coverage), each in 0..LEVELS."""
    ss = 4
    out = []
    for py in range(size):
        row = []
        for px in range(size):
            sq = lt = 0
            for sy in range(ss):
                y = (py + (sy + 0.5) / ss) / size
                for sx in range(ss):
                    x = (px + (sx + 0.5) / ss) / size
                    if in_square(x, y):
                        sq += 1
                        if in_letter(x, y):
                            lt += 1
            n = ss * ss
            row.append((round(sq * LEVELS / n), round(lt * LEVELS / max(sq, 1))))
        out.append(row)
    return out


def colour(sq, lt):
    t = lt / LEVELS
    rgb = tuple(round(b + (f - b) * t) for b, f in zip(BG, FG))
    return rgb + (round(255 * sq / LEVELS),)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png_rgba(size, cov):
    raw = bytearray()
    for row in cov:
        raw.append(0)
        for sq, lt in row:
            raw.extend(colour(sq, lt))
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def png_palette(size, cov):
    """8-bit palette with a transparency table: transparent entries first."""
    used = sorted({c for row in cov for c in row}, key=lambda c: (c[0] == LEVELS, c))
    index = {c: i for i, c in enumerate(used)}
    assert len(used) <= 256
    plte = b"".join(bytes(colour(*c)[:3]) for c in used)
    alphas = [colour(*c)[3] for c in used]
    last_translucent = max((i for i, a in enumerate(alphas) if a < 255), default=-1)
    trns = bytes(alphas[:last_translucent + 1])
    raw = bytearray()
    for row in cov:
        raw.append(0)
        raw.extend(index[c] for c in row)
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 3, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"PLTE", plte) +
            (chunk(b"tRNS", trns) if trns else b"") +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def ico(pngs):
    """Windows icon file holding PNG images, smallest first."""
    header = struct.pack("<HHH", 0, 1, len(pngs))
    offset = 6 + 16 * len(pngs)
    entries, blobs = b"", b""
    for size, data in pngs:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return header + entries + blobs


def icns(items):
    body = b"".join(kind + struct.pack(">I", 8 + len(data)) + data for kind, data in items)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    sizes = [16, 24, 32, 48, 64, 128, 192, 256, 512]
    cov = {s: coverage(s) for s in sizes}
    rgba = {s: png_rgba(s, cov[s]) for s in sizes}

    write("offline/icon.png", png_palette(192, cov[192]))
    write("icons/32x32.png", rgba[32])
    write("icons/128x128.png", rgba[128])
    write("icons/128x128@2x.png", rgba[256])
    write("icons/icon.png", rgba[512])
    write("icons/icon.ico", ico([(s, rgba[s]) for s in (16, 24, 32, 48, 64, 256)]))
    write("icons/icon.icns", icns([(b"icp4", rgba[16]), (b"icp5", rgba[32]), (b"icp6", rgba[64]),
                                   (b"ic07", rgba[128]), (b"ic08", rgba[256]),
                                   (b"ic09", rgba[512])]))
    for s in (16, 24, 32, 48, 64, 128, 256, 512):
        write(f"packaging/icons/hicolor/{s}x{s}/apps/app.zelk.desktop.png", rgba[s])


if __name__ == "__main__":
    main()
