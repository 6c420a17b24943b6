#!/usr/bin/env python3
"""Draws our two marker pictures, Data/markers/morun.png and Data/markers/jinja.png.

A marker picture is the whole marker: a square whose outer quarter on every side
is the black border, with the picture in the inner half. Detection averages the
inner half into 16 x 16 cells and correlates their darkness, so both pictures are
laid out on that grid: shapes are given in cell units (0..16 across the inner
half, u to the right, v down) and every feature that tells the pictures and
their quarter turns apart is at least a cell or two across.

Standard library only, and only arithmetic that IEEE doubles round the same way
everywhere (no trigonometry), so the pictures come out byte for byte alike on any
machine: a test redraws them and compares. Each pixel is the mean of SUPERSAMPLE x SUPERSAMPLE point
samples, shapes painted in order over white; the result is written as an 8-bit
grey PNG.

    tools/morun-marker/draw_pictures.py [--out-dir DIR]   (default: Data/markers)
"""

import argparse
import math
import os
import struct
import sys
import zlib

SIZE = 512  # marker side, pixels
BORDER = SIZE // 4  # black border on each side, pixels
CELL = (SIZE - 2 * BORDER) / 16.0  # pixels per cell of the inner half
SUPERSAMPLE = 4  # point samples per pixel along each axis

BLACK = 0
DARK = 70
GREY = 150
LIGHT = 215
WHITE = 255


class Circle:
    def __init__(self, cx, cy, r):
        self.cx, self.cy, self.r2 = cx, cy, r * r
        self.box = (cx - r, cy - r, cx + r, cy + r)

    def inside(self, u, v):
        du, dv = u - self.cx, v - self.cy
        return du * du + dv * dv <= self.r2


class Ellipse:
    """Axis-aligned, radii rx across and ry down."""

    def __init__(self, cx, cy, rx, ry):
        self.cx, self.cy, self.rx, self.ry = cx, cy, rx, ry
        self.box = (cx - rx, cy - ry, cx + rx, cy + ry)

    def inside(self, u, v):
        x = (u - self.cx) / self.rx
        y = (v - self.cy) / self.ry
        return x * x + y * y <= 1.0


class Polygon:
    """Even-odd rule."""

    def __init__(self, points):
        self.points = points
        us = [p[0] for p in points]
        vs = [p[1] for p in points]
        self.box = (min(us), min(vs), max(us), max(vs))

    def inside(self, u, v):
        result = False
        pts = self.points
        j = len(pts) - 1
        for i in range(len(pts)):
            ui, vi = pts[i]
            uj, vj = pts[j]
            if (vi > v) != (vj > v) and u < (uj - ui) * (v - vi) / (vj - vi) + ui:
                result = not result
            j = i
        return result


class Leaf:
    """A pointed leaf from tip (u0, v0) to tip (u1, v1): the overlap of two circles
    through both tips, `width` across at the middle."""

    def __init__(self, u0, v0, u1, v1, width):
        mu, mv = (u0 + u1) / 2, (v0 + v1) / 2
        du, dv = u1 - u0, v1 - v0
        half = math.sqrt(du * du + dv * dv) / 2
        h = width / 2
        # Circle radius r and centre offset d along the normal: r - d = h, r^2 = d^2 + half^2.
        r = (half * half + h * h) / (2 * h)
        d = r - h
        nu, nv = -dv / (2 * half), du / (2 * half)
        self.a = Circle(mu + nu * d, mv + nv * d, r)
        self.b = Circle(mu - nu * d, mv - nv * d, r)
        self.box = (min(u0, u1) - h, min(v0, v1) - h, max(u0, u1) + h, max(v0, v1) + h)

    def inside(self, u, v):
        return self.a.inside(u, v) and self.b.inside(u, v)


def rect(u0, v0, u1, v1):
    return Polygon([(u0, v0), (u1, v0), (u1, v1), (u0, v1)])


class Capsule:
    """A thick line with round ends: every point within r of the segment."""

    def __init__(self, u0, v0, u1, v1, r):
        self.u0, self.v0, self.du, self.dv, self.r2 = u0, v0, u1 - u0, v1 - v0, r * r
        self.len2 = self.du * self.du + self.dv * self.dv
        self.box = (min(u0, u1) - r, min(v0, v1) - r, max(u0, u1) + r, max(v0, v1) + r)

    def inside(self, u, v):
        pu, pv = u - self.u0, v - self.v0
        t = 0.0 if self.len2 == 0.0 else (pu * self.du + pv * self.dv) / self.len2
        t = min(1.0, max(0.0, t))
        eu, ev = pu - t * self.du, pv - t * self.dv
        return eu * eu + ev * ev <= self.r2


class Smile:
    """The lower half of a ring: a smiling mouth."""

    def __init__(self, cx, cy, r, width):
        self.cx, self.cy = cx, cy
        lo, hi = r - width / 2, r + width / 2
        self.lo2, self.hi2 = lo * lo, hi * hi
        self.box = (cx - r - width, cy, cx + r + width, cy + r + width)

    def inside(self, u, v):
        du, dv = u - self.cx, v - self.cy
        d2 = du * du + dv * dv
        return dv >= 0.0 and self.lo2 <= d2 <= self.hi2


# Morun, a round creature: a big dark body low on the left with wide white eyes
# looking right, a sprout whose leaf reaches into the top-right corner, one arm
# waving on the left and a grey shadow. The body alone would look alike under
# every quarter turn; the eyes, leaf, arm and shadow are what break that.
MORUN = [
    (Ellipse(7.6, 15.2, 6.4, 0.9), GREY),  # shadow on the ground
    (Capsule(8.4, 5.2, 9.6, 2.6, 0.4), BLACK),  # sprout stem
    (Leaf(9.4, 2.9, 15.2, 0.9, 2.6), BLACK),  # big leaf
    (Capsule(10.4, 2.5, 14.0, 1.3, 0.14), LIGHT),  # its vein
    (Leaf(9.3, 3.0, 6.8, 1.2, 1.3), BLACK),  # small leaf
    (Capsule(3.0, 8.6, 1.5, 5.9, 0.65), BLACK),  # waving arm
    (Circle(1.45, 5.3, 1.0), BLACK),  # hand
    (Ellipse(4.6, 14.6, 1.6, 0.9), BLACK),  # left foot
    (Ellipse(10.0, 14.6, 1.6, 0.9), BLACK),  # right foot
    (Ellipse(7.4, 9.9, 5.6, 4.9), BLACK),  # body
    (Ellipse(8.0, 8.6, 1.35, 1.75), WHITE),  # eyes
    (Ellipse(11.1, 8.6, 1.35, 1.75), WHITE),
    (Circle(8.55, 8.9, 0.75), BLACK),  # pupils, looking right
    (Circle(11.65, 8.9, 0.75), BLACK),
    (Circle(8.85, 8.55, 0.25), WHITE),  # highlights
    (Circle(11.95, 8.55, 0.25), WHITE),
    (Ellipse(6.2, 11.0, 1.0, 0.6), GREY),  # cheek
    (Smile(9.6, 10.6, 0.9, 0.35), WHITE),  # mouth
]

# Jinja, a shrine gate: the torii stands left of centre under a large grey sun in
# the top-right corner, with a stone lantern on its right and the ground below.
JINJA = [
    (Circle(12.9, 3.1, 2.5), GREY),  # sun
    (rect(0.0, 14.4, 16.0, 16.0), LIGHT),  # ground
    (Polygon([(0.3, 2.2), (3.0, 2.9), (10.6, 2.9), (13.3, 2.2), (12.9, 3.9), (0.7, 3.9)]),
     BLACK),  # kasagi, the top beam with upturned ends
    (rect(1.4, 3.9, 12.2, 4.6), DARK),  # shimaki under it
    (rect(6.3, 4.6, 7.4, 6.2), BLACK),  # gakuzuka, the tablet between the beams
    (rect(0.9, 6.2, 12.7, 7.2), BLACK),  # nuki, the tie beam
    (Polygon([(2.4, 4.6), (3.8, 4.6), (4.1, 14.6), (2.1, 14.6)]), BLACK),  # pillars
    (Polygon([(9.9, 4.6), (11.3, 4.6), (11.6, 14.6), (9.6, 14.6)]), BLACK),
    (rect(1.6, 13.8, 4.6, 14.8), DARK),  # kamebara, the pillar bases
    (rect(9.1, 13.8, 12.1, 14.8), DARK),
    (Polygon([(12.9, 9.0), (14.6, 8.2), (16.0, 9.0)]), BLACK),  # lantern roof
    (rect(13.4, 9.0, 15.4, 10.6), GREY),  # lantern light box
    (rect(13.9, 10.6, 14.9, 13.2), BLACK),  # lantern post
    (rect(13.1, 13.2, 15.7, 14.6), BLACK),  # lantern base
    (Polygon([(4.8, 16.0), (5.9, 14.4), (7.8, 14.4), (8.9, 16.0)]), WHITE),  # path to the gate
]


def draw(shapes):
    """The whole marker as SIZE x SIZE grey bytes, top row first."""
    grey = [[0.0] * SIZE for _ in range(SIZE)]
    for y in range(BORDER, SIZE - BORDER):
        row = grey[y]
        for x in range(BORDER, SIZE - BORDER):
            row[x] = float(WHITE)
    offsets = [(i + 0.5) / SUPERSAMPLE for i in range(SUPERSAMPLE)]
    samples = SUPERSAMPLE * SUPERSAMPLE
    for shape, value in shapes:
        u0, v0, u1, v1 = shape.box
        x0 = max(BORDER, int(math.floor(BORDER + u0 * CELL)))
        y0 = max(BORDER, int(math.floor(BORDER + v0 * CELL)))
        x1 = min(SIZE - BORDER, int(math.ceil(BORDER + u1 * CELL)))
        y1 = min(SIZE - BORDER, int(math.ceil(BORDER + v1 * CELL)))
        for y in range(y0, y1):
            row = grey[y]
            vs = [(y + o - BORDER) / CELL for o in offsets]
            for x in range(x0, x1):
                us = [(x + o - BORDER) / CELL for o in offsets]
                hits = 0
                for v in vs:
                    for u in us:
                        if shape.inside(u, v):
                            hits += 1
                if hits:
                    cover = hits / samples
                    row[x] = row[x] * (1.0 - cover) + value * cover
    return bytes(int(g + 0.5) for row in grey for g in row)


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def write_png(path, grey):
    raw = b"".join(b"\x00" + grey[y * SIZE:(y + 1) * SIZE] for y in range(SIZE))
    png = (b"\x89PNG\r\n\x1a\n" +
           png_chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 0, 0, 0, 0)) +
           png_chunk(b"IDAT", zlib.compress(raw, 9)) + png_chunk(b"IEND", b""))
    temporary = path + ".tmp"
    with open(temporary, "wb") as f:
        f.write(png)
    os.replace(temporary, path)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description="Draws Data/markers/morun.png and jinja.png.")
    parser.add_argument("--out-dir", default=os.path.join(here, "..", "..", "Data", "markers"))
    args = parser.parse_args()
    if not os.path.isdir(args.out_dir):
        sys.exit("draw_pictures.py: no folder " + args.out_dir)
    for name, shapes in (("morun", MORUN), ("jinja", JINJA)):
        write_png(os.path.join(args.out_dir, name + ".png"), draw(shapes))


if __name__ == "__main__":
    main()
