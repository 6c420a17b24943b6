#!/usr/bin/env python3
"""Makes our two models and their textures: the character Data/morun.mqo and the
shrine scene Data/domain.mqo, with the pictures they name in Data/textures/.

Model units are millimetres, +y up, y = 0 the marker plane; the character faces
+z (the way it walks). Faces are written the way the loader reads them: corners
clockwise seen from the front. Inside this script every face is built
counter-clockwise seen from outside and oriented against an outward hint, so a
face can never end up inside out; the writer reverses the corner order.

Everything is deterministic and uses only arithmetic that IEEE doubles round the
same way everywhere (+ - * /, sqrt and floor; our own sine; integer hashes for
noise), so the files come out byte for byte alike on any machine: a test
regenerates them and compares.

    tools/model-gen/make_models.py [--out-dir DIR]   (default: Data)
"""

import argparse
import math
import os
import struct
import sys

PI = 3.141592653589793
TWO_PI = 2.0 * PI
HALF_PI = 0.5 * PI


# ---- Arithmetic ---------------------------------------------------------------


def sin(x):
    """Taylor series after reduction to [-pi/2, pi/2]; error below 1e-15."""
    x = x - math.floor(x / TWO_PI + 0.5) * TWO_PI
    if x > HALF_PI:
        x = PI - x
    elif x < -HALF_PI:
        x = -PI - x
    x2 = x * x
    term = total = x
    for n in range(1, 12):
        term *= -x2 / ((2 * n) * (2 * n + 1))
        total += term
    return total


def cos(x):
    return sin(x + HALF_PI)


def square(x):
    return x * x


def rad(degrees):
    return degrees * PI / 180.0


def add(a, b):
    return (a[0] + b[0], a[1] + b[1], a[2] + b[2])


def sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def mul(a, s):
    return (a[0] * s, a[1] * s, a[2] * s)


def dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def unit(a):
    length = math.sqrt(dot(a, a))
    return (a[0] / length, a[1] / length, a[2] / length)


def lerp(a, b, t):
    return a + (b - a) * t


def mix(c0, c1, t):
    return tuple(lerp(x, y, t) for x, y in zip(c0, c1))


def clamp01(t):
    return 0.0 if t < 0.0 else 1.0 if t > 1.0 else t


def smoothstep(e0, e1, x):
    t = clamp01((x - e0) / (e1 - e0))
    return t * t * (3.0 - 2.0 * t)


X_AXIS = (1.0, 0.0, 0.0)
Y_AXIS = (0.0, 1.0, 0.0)
Z_AXIS = (0.0, 0.0, 1.0)


def frame_from(forward, up_hint):
    """Right-handed frame (ax, ay, az) with az along `forward`, ay near `up_hint`."""
    az = unit(forward)
    ay = unit(sub(up_hint, mul(az, dot(up_hint, az))))
    return (cross(ay, az), ay, az)


def yaw_frame(degrees):
    """The world frame turned about +y by `degrees` (from +z towards +x)."""
    s, c = sin(rad(degrees)), cos(rad(degrees))
    return ((c, 0.0, -s), Y_AXIS, (s, 0.0, c))


def in_frame(origin, frame, local):
    ax, ay, az = frame
    return add(origin, add(mul(ax, local[0]), add(mul(ay, local[1]), mul(az, local[2]))))


def hash01(i, j, seed):
    """A value in [0, 1] from integers only."""
    h = (i * 374761393 + j * 668265263 + seed * 982451653) & 0xFFFFFFFF
    h = ((h ^ (h >> 13)) * 1274126177) & 0xFFFFFFFF
    h ^= h >> 16
    return h / 4294967295.0


def noise2(x, y, seed):
    """Smooth value noise in [0, 1] with features about one unit across."""
    i, j = math.floor(x), math.floor(y)
    fx, fy = x - i, y - j
    fx, fy = fx * fx * (3.0 - 2.0 * fx), fy * fy * (3.0 - 2.0 * fy)
    a = lerp(hash01(i, j, seed), hash01(i + 1, j, seed), fx)
    b = lerp(hash01(i, j + 1, seed), hash01(i + 1, j + 1, seed), fx)
    return lerp(a, b, fy)


def fbm(x, y, seed, octaves=4):
    total, amplitude, norm = 0.0, 1.0, 0.0
    for o in range(octaves):
        total += amplitude * noise2(x, y, seed + 17 * o)
        norm += amplitude
        x, y, amplitude = x * 2.0, y * 2.0, amplitude * 0.5
    return total / norm


def noise2_wrapped(x, y, period, seed):
    """noise2 that repeats every `period` units in x and y (tiles seamlessly)."""
    i, j = math.floor(x), math.floor(y)
    fx, fy = x - i, y - j
    fx, fy = fx * fx * (3.0 - 2.0 * fx), fy * fy * (3.0 - 2.0 * fy)
    i0, i1, j0, j1 = i % period, (i + 1) % period, j % period, (j + 1) % period
    a = lerp(hash01(i0, j0, seed), hash01(i1, j0, seed), fx)
    b = lerp(hash01(i0, j1, seed), hash01(i1, j1, seed), fx)
    return lerp(a, b, fy)


def fbm_wrapped(x, y, period, seed, octaves=4):
    total, amplitude, norm = 0.0, 1.0, 0.0
    for o in range(octaves):
        total += amplitude * noise2_wrapped(x, y, period, seed + 17 * o)
        norm += amplitude
        x, y, period, amplitude = x * 2.0, y * 2.0, period * 2, amplitude * 0.5
    return total / norm


# ---- Meshes and the MQO text ----------------------------------------------------


class Material:
    def __init__(self, name, colour, dif=0.8, amb=0.6, emi=0.0, spc=0.0, power=5.0,
                 texture=None, alpha=None):
        self.name, self.colour = name, colour
        self.dif, self.amb, self.emi, self.spc, self.power = dif, amb, emi, spc, power
        self.texture, self.alpha = texture, alpha

    def line(self):
        r, g, b = self.colour[:3]
        a = self.colour[3] if len(self.colour) > 3 else 1.0
        text = '\t"%s" col(%.3f %.3f %.3f %.3f) dif(%.3f) amb(%.3f) emi(%.3f) spc(%.3f) ' \
               'power(%.2f)' % (self.name, r, g, b, a, self.dif, self.amb, self.emi, self.spc,
                                self.power)
        if self.texture:
            text += ' tex("%s")' % self.texture
        if self.alpha:
            text += ' aplane("%s")' % self.alpha
        assert len(text) < 250, "the loader reads at most 255 characters a line"
        return text + "\n"


class Mesh:
    """One Object chunk. Faces are kept counter-clockwise seen from outside."""

    def __init__(self, name, smooth=True, facet=59.5):
        self.name, self.smooth, self.facet = name, smooth, facet
        self.vertices = []
        self.faces = []  # (vertex indices, material index, per-corner (u, v) or None)

    def vertex(self, p):
        self.vertices.append(p)
        return len(self.vertices) - 1

    def normal(self, indices):
        p = [self.vertices[i] for i in indices]
        if len(p) == 3:
            return cross(sub(p[1], p[0]), sub(p[2], p[0]))
        return cross(sub(p[2], p[0]), sub(p[3], p[1]))

    def face(self, indices, material, uvs=None, outward=None):
        """Adds a triangle or quadrilateral; with `outward`, turned to face it. A
        corner at the same place as the one before it is dropped (a quadrilateral
        that narrows to a point becomes a triangle; less than that, nothing)."""
        keep = [k for k in range(len(indices))
                if self.vertices[indices[k]] != self.vertices[indices[k - 1]]]
        if len(keep) < 3:
            return
        indices = [indices[k] for k in keep]
        if uvs is not None:
            uvs = [uvs[k] for k in keep]
        if outward is not None and dot(self.normal(indices), outward) < 0.0:
            indices.reverse()
            if uvs is not None:
                uvs.reverse()
        self.faces.append((indices, material, uvs))

    def triangle_count(self):
        return sum(len(f[0]) - 2 for f in self.faces)

    def text(self):
        out = ['Object "%s" {\n' % self.name,
               "\tdepth 0\n\tfolding 0\n\tscale 1.000000 1.000000 1.000000\n",
               "\trotation 0.000000 0.000000 0.000000\n",
               "\ttranslation 0.000000 0.000000 0.000000\n",
               "\tvisible 15\n\tlocking 0\n",
               "\tshading %d\n" % (1 if self.smooth else 0),
               "\tfacet %.1f\n" % self.facet,
               "\tcolor 0.898 0.498 0.698\n\tcolor_type 0\n",
               "\tvertex %d {\n" % len(self.vertices)]
        for p in self.vertices:
            out.append("\t\t%s %s %s\n" % (number(p[0]), number(p[1]), number(p[2])))
        out.append("\t}\n\tface %d {\n" % len(self.faces))
        for indices, material, uvs in self.faces:
            # The loader's front faces run clockwise: reverse our order.
            corners = indices[::-1]
            line = "\t\t%d V(%s) M(%d)" % (len(corners), " ".join(str(i) for i in corners),
                                           material)
            if uvs is not None:
                line += " UV(%s)" % " ".join("%s %s" % (uv_number(u), uv_number(v))
                                              for u, v in uvs[::-1])
            out.append(line + "\n")
        out.append("\t}\n}\n")
        return "".join(out)


def number(v):
    text = "%.4f" % v
    return "0.0000" if text == "-0.0000" else text


def uv_number(v):
    text = "%.5f" % v
    return "0.00000" if text == "-0.00000" else text


def mqo_text(materials, meshes):
    out = ["Format Text Ver 1.0\n\n",
           "Material %d {\n" % len(materials)]
    out += [m.line() for m in materials]
    out.append("}\n")
    out += [m.text() for m in meshes]
    out.append("Eof\n")
    return "".join(out)


# ---- Shapes ----------------------------------------------------------------------


def lathe(mesh, material, profile, segs, base=(0.0, 0.0, 0.0), frame=(X_AXIS, Y_AXIS, Z_AXIS),
          sx=1.0, sz=1.0, phase=-PI, urepeat=None, vcoords=None, bumps=None):
    """A surface of revolution about the frame's y axis through `base`.

    `profile` holds (h, r) pairs from pole to pole, going round the solid's
    section the way that climbs its outside from the bottom pole (a trough's
    profile then comes back down its inner wall and across its floor). r = 0 is
    a pole (one vertex); a point given twice is a crease (two rings, so
    smoothing stops there). Radii are stretched by sx along
    the frame's x and sz along its z. Angle 0 is the frame's +z, growing towards
    +x. With `urepeat` and `vcoords` (one v per profile point) corners get
    u = urepeat * angle / 360 degrees. `bumps(k, j)` scales the radius of ring k
    at segment j."""
    ax, ay, az = frame
    rings = []
    for k, (h, r) in enumerate(profile):
        if r == 0.0:
            rings.append([mesh.vertex(add(base, mul(ay, h)))] * segs)
            continue
        ring = []
        for j in range(segs):
            t = phase + TWO_PI * j / segs
            rr = r * (bumps(k, j) if bumps else 1.0)
            local = (rr * sin(t) * sx, h, rr * cos(t) * sz)
            ring.append(mesh.vertex(in_frame(base, frame, local)))
        rings.append(ring)
    for k in range(len(profile) - 1):
        (h0, r0), (h1, r1) = profile[k], profile[k + 1]
        if (h0, r0) == (h1, r1):
            continue
        dh, dr = h1 - h0, r1 - r0
        for j in range(segs):
            j1 = (j + 1) % segs
            t = phase + TWO_PI * (j + 0.5) / segs
            # Outward normal of the profile edge, (-dr, dh) in (h, r), taken to
            # the world through the inverse stretch.
            outward = add(mul(ay, -dr), add(mul(ax, sin(t) * dh / sx), mul(az, cos(t) * dh / sz)))
            if r0 == 0.0:
                corners = [rings[k][j], rings[k + 1][j1], rings[k + 1][j]]
                spots = [(j + 0.5, k), (j + 1, k + 1), (j, k + 1)]
            elif r1 == 0.0:
                corners = [rings[k][j], rings[k][j1], rings[k + 1][j]]
                spots = [(j, k), (j + 1, k), (j + 0.5, k + 1)]
            else:
                corners = [rings[k][j], rings[k][j1], rings[k + 1][j1], rings[k + 1][j]]
                spots = [(j, k), (j + 1, k), (j + 1, k + 1), (j, k + 1)]
            uvs = None
            if urepeat is not None:
                uvs = [(urepeat * s / segs, vcoords[kk]) for s, kk in spots]
            mesh.face(corners, material, uvs, outward)


def ellipsoid_profile(ry, rings):
    """(h, r) for lathe: an ellipsoid of height radius ry and unit width radius."""
    return [(-ry * cos(PI * k / rings), sin(PI * k / rings)) for k in range(rings + 1)]


def ellipsoid(mesh, material, centre, radii, segs, rings, frame=(X_AXIS, Y_AXIS, Z_AXIS),
              uv=False, bumps=None):
    """Radii along the frame's x, y, z. With `uv`, spherical coordinates: u = 0.5
    at the front (+z), v = 0 at the top."""
    rx, ry, rz = radii
    profile = ellipsoid_profile(ry, rings)
    vcoords = [1.0 - k / rings for k in range(rings + 1)] if uv else None
    base = centre
    lathe(mesh, material, profile, segs, base, frame, rx, rz, -PI, 1.0 if uv else None,
          vcoords, bumps)


def box(mesh, material, centre, half, frame=(X_AXIS, Y_AXIS, Z_AXIS), tile=None,
        uv_box=None):
    """A box of half-sizes `half` along the frame's axes. Each side gets its own
    corners, so its edges stay hard whatever the smoothing angle. With `tile`
    (mm per texture repeat) sides are mapped by their local coordinates; with
    `uv_box` (u0, v0, u1, v1) every side spans that part of the texture."""
    axes = frame
    for a in range(3):
        b, c = (a + 1) % 3, (a + 2) % 3
        for s in (1.0, -1.0):
            corners, uvs = [], []
            for (i, j) in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
                local = [0.0, 0.0, 0.0]
                local[a], local[b], local[c] = s * half[a], i * half[b], j * half[c]
                corners.append(mesh.vertex(in_frame(centre, axes, local)))
                if tile is not None:
                    # Top and bottom: u along x, v along z. Upright sides: u
                    # along their horizontal edge, v down.
                    ub, uc = local[b] / tile, local[c] / tile
                    if a == 1:
                        uvs.append((0.5 + local[0] / tile, 0.5 + local[2] / tile))
                    elif b == 1:
                        uvs.append((0.5 + uc, 0.5 - ub))
                    else:
                        uvs.append((0.5 + ub, 0.5 - uc))
                elif uv_box is not None:
                    u0, v0, u1, v1 = uv_box
                    if a == 1:
                        uvs.append((u0 if local[0] < 0 else u1, v0 if local[2] < 0 else v1))
                    elif b == 1:
                        uvs.append((u0 if local[c] < 0 else u1, v0 if local[b] > 0 else v1))
                    else:
                        uvs.append((u0 if local[b] < 0 else u1, v0 if local[c] > 0 else v1))
            mesh.face(corners, material, uvs if uvs else None, mul(axes[a], s))


def tube(mesh, material, points, radii, segs, caps=(True, True), bumps=None):
    """A tube along a polyline, radius radii[i] at points[i], frames carried along
    without twist. Caps get their own ring, so their edge stays hard."""
    n = len(points)
    tangents = []
    for i in range(n):
        a, b = points[max(i - 1, 0)], points[min(i + 1, n - 1)]
        tangents.append(unit(sub(b, a)))
    helper = X_AXIS if abs(tangents[0][0]) < 0.9 else Y_AXIS
    normal = unit(cross(tangents[0], helper))
    frames = []
    for i in range(n):
        t = tangents[i]
        normal = unit(sub(normal, mul(t, dot(normal, t))))
        frames.append((normal, cross(t, normal)))

    def ring_point(i, j):
        angle = TWO_PI * j / segs
        nrm, bin_ = frames[i]
        r = radii[i] * (bumps(i, j) if bumps else 1.0)
        return add(points[i], mul(add(mul(nrm, cos(angle)), mul(bin_, sin(angle))), r))

    rings = [[mesh.vertex(ring_point(i, j)) for j in range(segs)] for i in range(n)]
    for i in range(n - 1):
        for j in range(segs):
            j1 = (j + 1) % segs
            angle = TWO_PI * (j + 0.5) / segs
            nrm, bin_ = frames[i]
            outward = add(mul(nrm, cos(angle)), mul(bin_, sin(angle)))
            mesh.face([rings[i][j], rings[i][j1], rings[i + 1][j1], rings[i + 1][j]], material,
                      None, outward)
    for end, i, sign in ((0, 0, -1.0), (1, n - 1, 1.0)):
        if not caps[end]:
            continue
        centre = mesh.vertex(points[i])
        ring = [mesh.vertex(ring_point(i, j)) for j in range(segs)]
        for j in range(segs):
            mesh.face([centre, ring[j], ring[(j + 1) % segs]], material, None,
                      mul(tangents[i], sign))


def sheet(mesh, material, grid, outward, uv_grid=None):
    """Quads over a grid of points grid[i][j], facing `outward`."""
    index = [[mesh.vertex(p) for p in row] for row in grid]
    for i in range(len(grid) - 1):
        for j in range(len(grid[0]) - 1):
            corners = [index[i][j], index[i + 1][j], index[i + 1][j + 1], index[i][j + 1]]
            uvs = None
            if uv_grid is not None:
                uvs = [uv_grid[i][j], uv_grid[i + 1][j], uv_grid[i + 1][j + 1],
                       uv_grid[i][j + 1]]
            mesh.face(corners, material, uvs, outward(i, j) if callable(outward) else outward)


def polygon_fan(mesh, material, points, outward, uvs=None):
    """A convex polygon as a fan of triangles from its first point."""
    index = [mesh.vertex(p) for p in points]
    for k in range(1, len(points) - 1):
        mesh.face([index[0], index[k], index[k + 1]], material,
                  [uvs[0], uvs[k], uvs[k + 1]] if uvs else None, outward)


# ---- Pictures ------------------------------------------------------------------


class Picture:
    """One to four channels of 0..255 (RGB, grey, RGB + alpha), row 0 the top of
    the picture: texture v = 0."""

    def __init__(self, size, channels=3):
        self.size, self.channels = size, channels
        self.rows = [[None] * size for _ in range(size)]

    def paint(self, colour_at, samples=1):
        """colour_at(u, v) -> tuple of channel values in 0..1; `samples` per axis."""
        n = self.size
        for y in range(n):
            row = self.rows[y]
            for x in range(n):
                total = [0.0] * self.channels
                for sy in range(samples):
                    v = (y + (sy + 0.5) / samples) / n
                    for sx in range(samples):
                        u = (x + (sx + 0.5) / samples) / n
                        c = colour_at(u, v)
                        for k in range(self.channels):
                            total[k] += c[k]
                scale = 255.0 / (samples * samples)
                row[x] = tuple(max(0, min(255, int(t * scale + 0.5))) for t in total)

    def split(self):
        """A four-channel picture as its RGB picture and its alpha picture."""
        colour, alpha = Picture(self.size), Picture(self.size, channels=1)
        colour.rows = [[p[:3] for p in row] for row in self.rows]
        alpha.rows = [[p[3:] for p in row] for row in self.rows]
        return colour, alpha

    def bottom_up_bytes(self, order):
        """Rows from the bottom, channels in `order` (indices into RGB)."""
        out = bytearray()
        for y in range(self.size - 1, -1, -1):
            for pixel in self.rows[y]:
                out.extend(pixel[k] for k in order)
        return bytes(out)


def bmp_bytes(picture):
    """24-bit BMP: rows bottom-up, B G R (square power-of-two edges need no padding)."""
    n = picture.size
    pixels = picture.bottom_up_bytes((2, 1, 0))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, n, n, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + pixels


def tga_bytes(picture):
    """Uncompressed TGA, bottom-left origin: true colour (type 2, 24-bit B G R) or
    grey (type 3, 8-bit) for a one-channel picture."""
    n = picture.size
    grey = picture.channels == 1
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 3 if grey else 2, 0, 0, 0, 0, 0, n, n,
                         8 if grey else 24, 0)
    return header + picture.bottom_up_bytes((0,) if grey else (2, 1, 0))


# ---- Morun, the character ----------------------------------------------------------
#
# The mascot of our marker picture: a round dark body with big white eyes, a
# sprout with a leaf on its head, little arms and feet. About 60 mm tall,
# standing on y = 0 and facing +z.

BODY_CENTRE = (0.0, 25.0, 0.0)
BODY_RADII = (20.5, 19.5, 20.5)  # x, y, z
BODY_COLOUR = (0.23, 0.24, 0.36)  # deep indigo: reads as dark but still shows its roundness


def body_point(theta, phi, inset=0.0):
    """Point on the body at longitude theta (0 at the front, towards +x) and
    latitude phi, moved `inset` inwards, and the outward normal there."""
    rx, ry, rz = BODY_RADII
    c = cos(phi)
    p = add(BODY_CENTRE, (rx * c * sin(theta), ry * sin(phi), rz * c * cos(theta)))
    n = unit((c * sin(theta) / rx, sin(phi) / ry, c * cos(theta) / rz))
    return sub(p, mul(n, inset)), n


# Face features on the body texture, in (longitude, latitude) radians.
MOUTH = (0.0, rad(-17.0))
CHEEK_LONGITUDE, CHEEK_LATITUDE = rad(40.0), rad(-9.0)


def morun_body_colour(u, v):
    theta, phi = (u - 0.5) * TWO_PI, (0.5 - v) * PI
    colour = BODY_COLOUR
    # A faint lighter belly, so the front reads rounder.
    belly = smoothstep(0.2, -0.7, phi) * smoothstep(1.6, 0.3, abs(theta))
    if belly > 0.0:
        colour = mix(colour, (0.30, 0.31, 0.45), 0.5 * belly)
    if abs(theta) > 1.2 or abs(phi + 0.25) > 0.3:
        return colour  # away from the face
    cos_phi = cos(phi)
    # Rosy cheeks with soft edges.
    for side in (-1.0, 1.0):
        dx = (theta - side * CHEEK_LONGITUDE) * cos_phi / rad(8.5)
        dy = (phi - CHEEK_LATITUDE) / rad(5.0)
        d = dx * dx + dy * dy
        if d < 1.0:
            colour = mix(colour, (0.93, 0.47, 0.58), 0.9 * smoothstep(1.0, 0.55, d))
    # An open smile: a half ellipse, its upper edge curving up at the corners,
    # with a tongue.
    mx = (theta - MOUTH[0]) * cos_phi / rad(10.5)
    my = (phi - MOUTH[1]) / rad(8.0)
    top = 0.25 * mx * mx
    inside = mx * mx + my * my <= 1.0 and my <= top
    if inside:
        colour = (0.40, 0.08, 0.14)
        tx, ty = mx / 0.55, (my + 0.78) / 0.45
        if tx * tx + ty * ty <= 1.0:
            colour = (0.95, 0.45, 0.52)
    return colour


def morun_leaf_colour(u, v):
    """The leaf seen from above: base at u = 0, tip at u = 1, midrib at v = 0.5."""
    across = abs(v - 0.5) * 2.0
    colour = mix((0.38, 0.72, 0.22), (0.22, 0.55, 0.16), across * 0.8 + 0.2 * u)
    colour = mix(colour, (0.62, 0.85, 0.40), 0.25 * fbm(u * 6.0, v * 6.0, 7, 3))
    vein = 1.0 - smoothstep(0.015, 0.035, abs(v - 0.5))
    # Side veins leave the midrib towards the tip, every 0.16 along the leaf.
    offset = u - 0.55 * abs(v - 0.5) * 2.0
    phase = offset / 0.16 - math.floor(offset / 0.16)
    side = (1.0 - smoothstep(0.04, 0.12, abs(phase - 0.5) * 2.0 - 0.86)) * \
        smoothstep(0.0, 0.1, across) * (1.0 - smoothstep(0.8, 1.0, across))
    side *= 0.0 if u < 0.08 or offset < 0.0 else 0.6
    return mix(colour, (0.78, 0.92, 0.55), max(vein, side))


def leaf(mesh, material, base, direction, up_hint, length, width, arch, fold, ns=8, nq=4):
    """A thin leaf with a folded midrib: two surfaces that meet at the rim, so it
    looks solid from both sides. u runs along the leaf, v across."""
    along = unit(direction)
    normal = unit(sub(up_hint, mul(along, dot(up_hint, along))))
    side = cross(normal, along)
    top, bottom, uvs = [], [], []
    for i in range(ns + 1):
        s = i / ns
        # A rounded base, the widest part before the middle and a pointed tip.
        half = 0.5 * width * sin(PI * s) * (1.15 - 0.35 * s)
        lift = arch * length * 4.0 * s * (1.0 - s) - 0.12 * length * s * s * s
        centre = add(base, add(mul(along, length * s), mul(normal, lift)))
        row_top, row_bottom, row_uv = [], [], []
        for j in range(nq + 1):
            q = -1.0 + 2.0 * j / nq
            p = add(centre, add(mul(side, q * half), mul(normal, fold * abs(q) * half)))
            thickness = 0.45 * (1.0 - q * q) * sin(PI * s)
            row_top.append(p)
            row_bottom.append(sub(p, mul(normal, thickness)))
            row_uv.append((s, 0.5 + 0.5 * q))
        top.append(row_top)
        bottom.append(row_bottom)
        uvs.append(row_uv)
    sheet(mesh, material, top, normal, uvs)
    sheet(mesh, material, bottom, mul(normal, -1.0), uvs)


def make_morun():
    materials = [
        Material("body", (1.0, 1.0, 1.0), dif=0.85, amb=0.55, spc=0.35, power=25.0,
                 texture="textures/morun_body.bmp"),
        Material("limbs", BODY_COLOUR, dif=0.85, amb=0.55, spc=0.35, power=25.0),
        Material("eye", (0.97, 0.97, 0.95), dif=0.8, amb=0.7, spc=0.5, power=40.0),
        Material("pupil", (0.05, 0.04, 0.08), dif=0.8, amb=0.5, spc=0.9, power=80.0),
        Material("shine", (1.0, 1.0, 1.0), dif=0.3, amb=0.3, emi=1.0),
        Material("stem", (0.36, 0.62, 0.20), dif=0.8, amb=0.6, spc=0.2, power=20.0),
        Material("leaf", (1.0, 1.0, 1.0), dif=0.8, amb=0.6, spc=0.25, power=20.0,
                 texture="textures/morun_leaf.tga"),
    ]
    BODY, LIMBS, EYE, PUPIL, SHINE, STEM, LEAF = range(len(materials))

    body = Mesh("body", smooth=True, facet=60.0)
    ellipsoid(body, BODY, BODY_CENTRE, BODY_RADII, 28, 16, uv=True)

    eyes = Mesh("eyes", smooth=True, facet=60.0)
    eye_radii = (6.8, 8.2, 4.2)
    pupil_radii = (3.3, 4.1, 1.5)
    for side in (-1.0, 1.0):
        point, normal = body_point(side * rad(21.0), rad(11.0), inset=1.9)
        frame = frame_from(normal, Y_AXIS)
        ellipsoid(eyes, EYE, point, eye_radii, 16, 8, frame)
        # The pupils sit a little low and towards the nose: a friendly look.
        px, py = -side * 0.9, -1.0
        rx, ry, rz = eye_radii
        surface = rz * math.sqrt(1.0 - square(px / rx) - square(py / ry))
        pupil = in_frame(point, frame, (px, py, surface - 0.6))
        ellipsoid(eyes, PUPIL, pupil, pupil_radii, 10, 5, frame)
        for (hx, hy, hr) in ((1.1, 1.6, 1.15), (-1.2, -1.7, 0.55)):
            prx, pry, prz = pupil_radii
            hz = prz * math.sqrt(max(0.0, 1.0 - square(hx / prx) - square(hy / pry)))
            spot = in_frame(pupil, frame, (hx, hy, hz - 0.2 * hr))
            ellipsoid(eyes, SHINE, spot, (hr, hr, hr * 0.6), 6, 4, frame)

    limbs = Mesh("limbs", smooth=True, facet=60.0)
    # Feet: flattened ovals under the body, toes turned a little outwards.
    for side in (-1.0, 1.0):
        ellipsoid(limbs, LIMBS, (side * 9.5, 4.0, 3.5), (6.5, 4.0, 9.0), 14, 6,
                  yaw_frame(side * 14.0))
    # Arms: the left one (-x, on the viewer's left) raised in a wave.
    for side, direction in ((-1.0, (-0.62, 0.76, 0.18)), (1.0, (0.80, -0.55, 0.22))):
        shoulder, _ = body_point(side * rad(78.0), rad(-4.0), inset=2.5)
        d = unit(direction)
        elbow = add(shoulder, mul(d, 6.0))
        hand = add(shoulder, mul(d, 11.0))
        tube(limbs, LIMBS, [shoulder, elbow, hand], [2.7, 2.5, 2.3], 8, caps=(True, False))
        ellipsoid(limbs, LIMBS, hand, (3.6, 3.6, 3.6), 9, 6)

    sprout = Mesh("sprout", smooth=True, facet=50.0)
    stem = [(0.0, 42.0, 0.0), (0.0, 45.5, 0.0), (0.3, 48.5, -0.2), (0.9, 51.0, -0.4),
            (1.6, 53.0, -0.5)]
    tube(sprout, STEM, stem, [1.35, 1.3, 1.2, 1.1, 1.0], 8)
    leaf(sprout, LEAF, (1.3, 52.6, -0.45), (0.80, 0.42, -0.05), (-0.25, 0.8, 0.55),
         21.0, 10.0, arch=0.10, fold=0.22)
    leaf(sprout, LEAF, (0.1, 48.8, -0.2), (-0.85, 0.45, 0.05), (0.3, 0.8, 0.5),
         8.5, 4.6, arch=0.08, fold=0.25, ns=6)

    meshes = [body, eyes, limbs, sprout]
    body_picture = Picture(256)
    body_picture.paint(morun_body_colour, samples=2)
    leaf_picture = Picture(128)
    leaf_picture.paint(morun_leaf_colour, samples=2)
    textures = {"textures/morun_body.bmp": bmp_bytes(body_picture),
                "textures/morun_leaf.tga": tga_bytes(leaf_picture)}
    return mqo_text(materials, meshes), textures, meshes


# ---- The shrine scene ------------------------------------------------------------------
#
# A small shrine on a ground plate 160 mm wide (x) and 140 mm deep (z): a stone
# path through a torii gate to a shrine on a stone platform, two stone lanterns,
# a sacred tree with its rope, a maple, bushes, paper streamers (shide) and
# fallen leaves cut out by an alpha image. The front is +z.

GROUND = 5.0  # top of the ground plate
PLATE_HALF_X, PLATE_HALF_Z, PLATE_CORNER = 80.0, 70.0, 18.0

# The shrine's roof: ridge along x, the long front slope over the veranda.
RIDGE_Z, RIDGE_Y = -41.0, 51.0
FRONT_EAVE_Z, FRONT_EAVE_Y = -15.0, 31.0
BACK_EAVE_Z, BACK_EAVE_Y = -59.0, 34.0
ROOF_HALF_X = 27.0
ROOF_THICKNESS = 2.2
FLOOR_Y = 13.5  # top of the veranda floor


def roof_slope(t):
    """Drop from the ridge, 0 .. 1 over t = 0 .. 1: steep at the ridge, flattening
    towards the eave (the gentle upward sweep of a shrine roof)."""
    return 1.5 * t - 0.5 * t * t


def roof_top_y(z):
    if z >= RIDGE_Z:
        t = (z - RIDGE_Z) / (FRONT_EAVE_Z - RIDGE_Z)
        return RIDGE_Y - (RIDGE_Y - FRONT_EAVE_Y) * roof_slope(t)
    t = (RIDGE_Z - z) / (RIDGE_Z - BACK_EAVE_Z)
    return RIDGE_Y - (RIDGE_Y - BACK_EAVE_Y) * roof_slope(t)


def roof_under_y(z):
    return roof_top_y(z) - ROOF_THICKNESS


def plate_outline():
    """The ground plate's rounded rectangle, counter-clockwise seen from above."""
    points = []
    corners = ((PLATE_HALF_X, PLATE_HALF_Z, 0.0), (PLATE_HALF_X, -PLATE_HALF_Z, 90.0),
               (-PLATE_HALF_X, -PLATE_HALF_Z, 180.0), (-PLATE_HALF_X, PLATE_HALF_Z, 270.0))
    for cx, cz, start in corners:
        ox = cx - (PLATE_CORNER if cx > 0 else -PLATE_CORNER)
        oz = cz - (PLATE_CORNER if cz > 0 else -PLATE_CORNER)
        for k in range(7):
            a = rad(start + 15.0 * k)
            points.append((ox + PLATE_CORNER * sin(a), oz + PLATE_CORNER * cos(a)))
    return points


def ground_uv(x, z):
    return ((x + PLATE_HALF_X) / (2 * PLATE_HALF_X), (z + PLATE_HALF_Z) / (2 * PLATE_HALF_Z))


# Where things stand, for the ground picture as much as for the meshes.
PATH_HALF_WIDTH = 11.0
PLATFORM = (-30.0, 30.0, -64.0, -12.0)  # x0, x1, z0, z1
LANTERNS = ((-30.0, 14.0), (30.0, 14.0))
TORII_Z, TORII_HALF_SPAN = 40.0, 21.0
SACRED_TREE = (-56.0, -44.0)
MAPLE = (57.0, -42.0)
BASIN = (-40.0, 32.0)  # the stone water basin for washing hands
BUSHES = (((-64.0, 50.0), 7.0), ((66.0, 49.0), 6.5), ((-46.0, -4.0), 6.0), ((47.0, -2.0), 5.5))
FALLEN_LEAVES = ((40.0, -30.0, 10.0, 0), (49.0, -20.0, 75.0, 1), (64.0, -22.0, 140.0, 0),
                 (71.0, -40.0, 200.0, 1), (50.0, -60.0, 300.0, 0), (38.0, -44.0, 250.0, 1),
                 (6.0, 30.0, 35.0, 0), (-7.0, 52.0, 160.0, 1), (16.0, 60.0, 280.0, 0),
                 (-19.0, 24.0, 110.0, 0), (66.0, 8.0, 60.0, 1))


def ground_colour(u, v):
    x = -PLATE_HALF_X + 2 * PLATE_HALF_X * u
    z = -PLATE_HALF_Z + 2 * PLATE_HALF_Z * v
    # Grass: two greens in soft patches with a few tiny flowers.
    patch = fbm(x * 0.09, z * 0.09, 11)
    colour = mix((0.30, 0.50, 0.18), (0.47, 0.64, 0.25), smoothstep(0.3, 0.7, patch))
    colour = mix(colour, (0.24, 0.40, 0.15), 0.5 * smoothstep(0.55, 0.8, fbm(x * 0.5, z * 0.5,
                                                                                 12, 2)))
    if hash01(int(x * 3.0), int(z * 3.0), 13) > 0.993:
        colour = (0.95, 0.92, 0.70)
    # Darker earth under the trees.
    for (tx, tz), r in ((SACRED_TREE, 16.0), (MAPLE, 13.0)):
        d = math.sqrt(square(x - tx) + square(z - tz))
        colour = mix(colour, (0.36, 0.33, 0.22), 0.6 * smoothstep(r, r * 0.5, d))
    # Raked gravel in front of the shrine, its edge wavy.
    edge = 4.0 * (fbm(x * 0.15, z * 0.15, 14, 2) - 0.5)
    inside_x = 44.0 + edge - abs(x)
    inside_z = min(z + 16.0, 24.0 + edge - z)
    gravel = smoothstep(-0.6, 0.6, min(inside_x, inside_z))
    # A gravel bed round the water basin.
    bx, bz = BASIN
    basin = math.sqrt(square((x - bx) / 1.4) + square(z - bz))
    gravel = max(gravel, smoothstep(0.6, -0.6, basin - 9.5 - edge))
    if gravel > 0.0:
        grain = hash01(int(x * 5.0), int(z * 5.0), 15)
        rake = 0.06 * sin(z * 2.2)
        stones = mix((0.80, 0.77, 0.68), (0.64, 0.61, 0.54), grain * 0.8 + rake)
        colour = mix(colour, stones, gravel)
    # The stone path: slabs in rows 7 mm deep, every other row split in two.
    if abs(x) < PATH_HALF_WIDTH + 0.8 and z > -14.0:
        row = math.floor((z - 70.0) / 7.0)
        fz = (z - 70.0) / 7.0 - row
        split = row % 2 == 0
        fx = (x + PATH_HALF_WIDTH) / (2 * PATH_HALF_WIDTH)
        slab = 0 if not split else (0 if fx < 0.45 else 1)
        joint = min(fz, 1.0 - fz) * 7.0
        if split:
            joint = min(joint, abs(fx - 0.45) * 2 * PATH_HALF_WIDTH)
        joint = min(joint, PATH_HALF_WIDTH - abs(x) + 0.3)
        tint = hash01(row, slab, 16)
        stone = mix((0.72, 0.71, 0.67), (0.58, 0.57, 0.54), tint)
        stone = mix(stone, (0.50, 0.49, 0.46), 0.3 * fbm(x * 0.8, z * 0.8, 17, 2))
        mortar = (0.33, 0.36, 0.26)
        colour = mix(mortar, stone, smoothstep(0.25, 0.6, joint))
        if abs(x) > PATH_HALF_WIDTH + 0.3:
            colour = mortar
    return colour


def stone_grey(u, v):
    """Granite, tiling: a light speckled grey for the material colour to tint."""
    n = fbm_wrapped(u * 4.0, v * 4.0, 4, 21)
    speck = hash01(int(u * 128.0), int(v * 128.0), 22)
    g = 0.80 + 0.22 * (n - 0.5)
    if speck > 0.92:
        g -= 0.18
    elif speck < 0.05:
        g += 0.12
    return (g, g, g)


def roof_colour(u, v):
    """Copper sheets gone green, standing seams every eighth of the tile."""
    n = fbm_wrapped(u * 4.0, v * 4.0, 4, 31)
    colour = mix((0.30, 0.50, 0.44), (0.45, 0.70, 0.60), n)
    colour = mix(colour, (0.48, 0.40, 0.28), 0.35 * smoothstep(0.6, 0.8,
                                                             fbm_wrapped(u * 8.0, v * 2.0, 8,
                                                                         32)))
    seam = (u * 8.0) - math.floor(u * 8.0)
    if seam < 0.08:
        colour = mix(colour, (0.70, 0.85, 0.78), 0.6)
    elif seam < 0.16:
        colour = mix(colour, (0.15, 0.28, 0.25), 0.4)
    return colour


def wood_colour(u, v):
    """Top half: plain grain along u. Bottom half: a latticed door in its frame."""
    if v < 0.5:
        w = fbm(u * 3.0, v * 40.0, 41, 3)
        ring = sin((v * 60.0 + 3.0 * w) * PI)
        return mix((0.62, 0.42, 0.24), (0.78, 0.58, 0.36), 0.5 + 0.25 * ring + 0.2 * (w - 0.5))
    dv = (v - 0.5) * 2.0
    grain = fbm(u * 3.0, dv * 30.0, 42, 3)
    wood = mix((0.55, 0.36, 0.20), (0.70, 0.50, 0.30), grain)
    border = min(u, 1.0 - u, dv, 1.0 - dv)
    if border < 0.08:
        return mix(wood, (0.40, 0.26, 0.14), 0.3)
    cells_u, cells_v = (u - 0.08) / 0.84 * 5.0, (dv - 0.08) / 0.84 * 7.0
    bar = min(abs(cells_u - round(cells_u)), abs(cells_v - round(cells_v)))
    if bar < 0.12:
        return wood
    return (0.16, 0.11, 0.08)


def bark_colour(u, v):
    n = fbm_wrapped(u * 16.0, v * 2.0, 16, 51, 3)
    colour = mix((0.28, 0.20, 0.14), (0.50, 0.40, 0.30), n)
    crack = noise2_wrapped(u * 24.0, v * 3.0, 24, 52)
    if crack < 0.25:
        colour = mix(colour, (0.15, 0.10, 0.07), 0.6)
    return colour


def foliage_grey(u, v):
    """Clumps of small leaves, tiling: light tips and dark gaps for the tint."""
    n = fbm_wrapped(u * 32.0, v * 32.0, 32, 61, 2)
    g = 0.62 + 0.38 * smoothstep(0.25, 0.75, n)
    if hash01(int(u * 128.0), int(v * 128.0), 62) > 0.88:
        g = min(1.0, g + 0.12)
    return (g, g, g)


MAPLE_LOBES = [(cos(rad(72.0 * (k - 2))), sin(rad(72.0 * (k - 2)))) for k in range(5)]


def maple_shape(x, y):
    """Inside test of a five-lobed maple leaf in [-1, 1]^2, stalk down."""
    r = math.sqrt(x * x + y * y)
    if r == 0.0:
        return True
    if r > 0.95:
        return False
    # The cosine of the angle between (x, y) and each of the five lobes, 72
    # degrees apart, one straight up.
    ca, sa = -y / r, x / r
    best = max(ca * c + sa * s for c, s in MAPLE_LOBES)
    # Pointed lobes: the radius falls linearly with the chord to the nearest
    # lobe's axis (about the angle, in radians).
    chord = math.sqrt(max(0.0, 2.0 * (1.0 - best)))
    lobes = 0.36 + 0.6 * max(0.0, 1.0 - chord / 0.62)
    if y > 0.55 and abs(x) < 0.05:
        return y < 0.95  # the stalk
    return r < lobes * (0.75 if ca < -0.6 else 1.0)


def charms_colour_alpha(u, v):
    """Left half: a paper streamer (shide). Right half: two maple leaves.
    (R, G, B, coverage)."""
    if u < 0.5:
        x, y = u * 2.0, v  # 0..1 across, 0..1 down
        # Four steps that zigzag down, each a slanted strip of folded paper.
        inside = False
        for k in range(4):
            y0 = 0.04 + 0.235 * k
            if y0 <= y <= y0 + 0.235:
                shift = 0.22 if k % 2 else 0.0
                x0 = 0.2 + shift + 0.1 * (y - y0) / 0.235
                inside = x0 <= x <= x0 + 0.45
        shade = 0.96 - 0.06 * ((y * 4.25) % 1.0)
        return (shade, shade, shade * 0.97, 1.0 if inside else 0.0)
    top = v < 0.5
    x = (u - 0.75) * 4.0
    y = ((v - 0.25) if top else (v - 0.75)) * 4.0
    colour = (0.86, 0.20, 0.10) if top else (0.95, 0.58, 0.12)
    # Veins: the midrib and two side veins, each through the leaf's centre.
    veins = min(abs(x), abs(x * 0.3 + y * 0.95), abs(-x * 0.3 + y * 0.95))
    if veins < 0.03 and math.sqrt(x * x + y * y) < 0.6:
        colour = mix(colour, (1.0, 0.75, 0.4), 0.4)
    return colour + (1.0 if maple_shape(x, y) else 0.0,)


def make_domain():
    materials = [
        Material("ground", (1.0, 1.0, 1.0), dif=0.8, amb=0.6, texture="textures/ground.bmp"),
        Material("earth", (0.55, 0.44, 0.34), dif=0.8, amb=0.6, texture="textures/stone.tga"),
        Material("underside", (0.22, 0.18, 0.15), dif=0.8, amb=0.6),
        Material("stone", (0.80, 0.79, 0.76), dif=0.8, amb=0.6, texture="textures/stone.tga"),
        Material("wood", (1.0, 1.0, 1.0), dif=0.8, amb=0.6, texture="textures/wood.bmp"),
        Material("plaster", (0.95, 0.94, 0.90), dif=0.8, amb=0.6),
        Material("vermilion", (0.86, 0.22, 0.12), dif=0.8, amb=0.6, spc=0.25, power=30.0),
        Material("black", (0.10, 0.09, 0.09), dif=0.8, amb=0.6, spc=0.4, power=40.0),
        Material("copper", (1.0, 1.0, 1.0), dif=0.8, amb=0.6, spc=0.2, power=20.0,
                 texture="textures/roof.tga"),
        Material("rafters", (0.30, 0.22, 0.16), dif=0.8, amb=0.6),
        Material("eaves", (0.80, 0.66, 0.46), dif=0.8, amb=0.6),
        Material("gold", (0.95, 0.75, 0.30), dif=0.7, amb=0.5, spc=0.9, power=60.0),
        Material("lamp", (1.0, 0.86, 0.55), dif=0.5, amb=0.4, emi=0.6),
        Material("bark", (1.0, 1.0, 1.0), dif=0.8, amb=0.6, texture="textures/bark.tga"),
        Material("camphor", (0.36, 0.60, 0.25), dif=0.8, amb=0.6,
                 texture="textures/foliage.tga"),
        Material("maple", (0.90, 0.30, 0.14), dif=0.8, amb=0.6, texture="textures/foliage.tga"),
        Material("maple_light", (0.98, 0.60, 0.18), dif=0.8, amb=0.6,
                 texture="textures/foliage.tga"),
        Material("shrub", (0.26, 0.50, 0.22), dif=0.8, amb=0.6, texture="textures/foliage.tga"),
        Material("straw", (0.86, 0.76, 0.50), dif=0.8, amb=0.6, spc=0.1, power=10.0),
        Material("cord", (0.85, 0.15, 0.15), dif=0.8, amb=0.6),
        Material("water", (0.30, 0.50, 0.70), dif=0.7, amb=0.5, spc=0.9, power=60.0),
        Material("charms", (1.0, 1.0, 1.0), dif=0.8, amb=0.6, emi=0.35,
                 texture="textures/charms.bmp", alpha="textures/charms_alpha.tga"),
    ]
    (GROUND_M, EARTH, UNDERSIDE, STONE, WOOD, PLASTER, VERMILION, BLACK, COPPER, RAFTERS,
     EAVES, GOLD, LAMP, BARK, CAMPHOR, MAPLE_M, MAPLE_LIGHT, SHRUB, STRAW, CORD, WATER,
     CHARMS) = range(len(materials))

    # The ground plate: a top in rings towards the middle (so the light varies
    # over it), a side and a bottom.
    ground = Mesh("ground", smooth=True, facet=45.0)
    outline = plate_outline()
    n = len(outline)
    scales = (1.0, 0.78, 0.52, 0.26)
    rings = [[ground.vertex((x * s, GROUND, z * s)) for x, z in outline] for s in scales]
    centre = ground.vertex((0.0, GROUND, 0.0))
    for r in range(len(rings)):
        for k in range(n):
            k1 = (k + 1) % n
            (x0, z0), (x1, z1) = outline[k], outline[k1]
            s0 = scales[r]
            if r + 1 < len(rings):
                s1 = scales[r + 1]
                corners = [rings[r][k], rings[r][k1], rings[r + 1][k1], rings[r + 1][k]]
                uvs = [ground_uv(x0 * s0, z0 * s0), ground_uv(x1 * s0, z1 * s0),
                       ground_uv(x1 * s1, z1 * s1), ground_uv(x0 * s1, z0 * s1)]
            else:
                corners = [rings[r][k], rings[r][k1], centre]
                uvs = [ground_uv(x0 * s0, z0 * s0), ground_uv(x1 * s0, z1 * s0),
                       ground_uv(0.0, 0.0)]
            ground.face(corners, GROUND_M, uvs, Y_AXIS)
    top = [ground.vertex((x, GROUND, z)) for x, z in outline]
    low = [ground.vertex((x, 0.0, z)) for x, z in outline]
    along = 0.0
    for k in range(n):
        k1 = (k + 1) % n
        (x0, z0), (x1, z1) = outline[k], outline[k1]
        step = math.sqrt(square(x1 - x0) + square(z1 - z0)) / 30.0
        outward = ((x0 + x1) * 0.5, 0.0, (z0 + z1) * 0.5)
        ground.face([top[k], top[k1], low[k1], low[k]], EARTH,
                    [(along, 0.0), (along + step, 0.0), (along + step, GROUND / 30.0),
                     (along, GROUND / 30.0)], outward)
        along += step
    polygon_fan(ground, UNDERSIDE, [(x, 0.0, z) for x, z in outline], mul(Y_AXIS, -1.0))

    # The stone platform and its steps.
    platform = Mesh("platform", smooth=False)
    x0, x1, z0, z1 = PLATFORM
    box(platform, STONE, ((x0 + x1) / 2, GROUND + 2.5, (z0 + z1) / 2),
        ((x1 - x0) / 2, 2.5, (z1 - z0) / 2), tile=24.0)
    box(platform, STONE, (0.0, GROUND + 1.25, z1 + 3.0), (10.0, 1.25, 3.0), tile=24.0)
    box(platform, STONE, (0.0, GROUND + 3.75, z1 + 1.5), (10.0, 1.25, 1.5), tile=24.0)
    # The water basin: a stone trough, one closed solid (a four-sided lathe
    # stretched to a rectangle 15 x 9 mm), with a still surface inside.
    bx, bz = BASIN
    trough = [(0.0, 0.0), (0.0, 1.0), (0.0, 1.0), (6.5, 1.0), (6.5, 1.0), (6.5, 0.8),
              (6.5, 0.8), (3.5, 0.8), (3.5, 0.8), (3.5, 0.0)]
    diagonal = 1.0 / cos(PI / 4.0)
    lathe(platform, STONE, trough, 4, (bx, GROUND, bz), sx=7.5 * diagonal, sz=4.5 * diagonal,
          phase=PI / 4.0, urepeat=2.0, vcoords=[h / 12.0 for h, r in trough])
    water_y, water_x, water_z = GROUND + 5.2, 0.8 * 7.5, 0.8 * 4.5
    polygon_fan(platform, WATER, [(bx - water_x, water_y, bz - water_z),
                                  (bx + water_x, water_y, bz - water_z),
                                  (bx + water_x, water_y, bz + water_z),
                                  (bx - water_x, water_y, bz + water_z)], Y_AXIS)

    # The shrine: a veranda floor, white walls in a vermilion frame, latticed
    # doors, wooden steps.
    shrine = Mesh("shrine", smooth=False)
    grain = (0.02, 0.02, 0.98, 0.48)  # the plain wood half of wood.bmp
    door = (0.0, 0.51, 1.0, 0.99)     # the latticed door
    top_of_platform = GROUND + 5.0
    box(shrine, WOOD, (0.0, (top_of_platform + FLOOR_Y) / 2, -39.0),
        (25.0, (FLOOR_Y - top_of_platform) / 2, 19.0), uv_box=grain)
    for k, (depth, height) in enumerate(((5.0, 1.75), (2.5, 3.5))):
        box(shrine, WOOD, (0.0, top_of_platform + height / 2, -20.0 + depth / 2),
            (8.0, height / 2, depth / 2), uv_box=grain)
    wall_x, wall_front, wall_back = 19.0, -30.0, -52.0
    # Front and back walls up to the roof, sides with their gables.
    for z, facing in ((wall_front, 1.0), (wall_back, -1.0)):
        top_y = roof_under_y(z)
        polygon_fan(shrine, PLASTER, [(-wall_x, FLOOR_Y, z), (wall_x, FLOOR_Y, z),
                                      (wall_x, top_y, z), (-wall_x, top_y, z)],
                    (0.0, 0.0, facing))
    steps = 8
    for side in (-1.0, 1.0):
        for k in range(steps):
            za = wall_back + (wall_front - wall_back) * k / steps
            zb = wall_back + (wall_front - wall_back) * (k + 1) / steps
            x = side * wall_x
            shrine.face([shrine.vertex((x, FLOOR_Y, za)), shrine.vertex((x, FLOOR_Y, zb)),
                         shrine.vertex((x, roof_under_y(zb), zb)),
                         shrine.vertex((x, roof_under_y(za), za))],
                        PLASTER, None, (side, 0.0, 0.0))
    box(shrine, WOOD, (0.0, FLOOR_Y + 7.6, wall_front + 0.35), (7.0, 7.6, 0.35), uv_box=door)
    pillars = [(-wall_x, wall_front), (wall_x, wall_front), (-7.0, wall_front),
               (7.0, wall_front), (-wall_x, wall_back), (wall_x, wall_back),
               (-22.0, -21.0), (22.0, -21.0)]
    for x, z in pillars:
        # Into the roof by a little, but never through it.
        top_y = min(roof_under_y(z - 1.3), roof_under_y(z + 1.3)) + 0.6
        box(shrine, VERMILION, (x, (FLOOR_Y + top_y) / 2, z), (1.3, (top_y - FLOOR_Y) / 2, 1.3))
    box(shrine, VERMILION, (0.0, 30.3, wall_front + 0.4), (20.0, 1.0, 0.9))
    box(shrine, VERMILION, (0.0, 28.6, -21.0), (23.0, 1.0, 1.0))
    for side in (-1.0, 1.0):
        box(shrine, VERMILION, (side * 22.0, 28.6, -25.5), (1.0, 1.0, 4.5))

    # The roof: a curved sheet from the front eave over the ridge to the back
    # eave, copper on top, dark rafters below, light wood at the edges.
    roof = Mesh("roof", smooth=True, facet=35.0)
    section = []
    for k in range(9):
        z = FRONT_EAVE_Z + (RIDGE_Z - FRONT_EAVE_Z) * k / 8
        section.append(z)
    for k in range(1, 7):
        section.append(RIDGE_Z + (BACK_EAVE_Z - RIDGE_Z) * k / 6)
    xs = [-ROOF_HALF_X + 2 * ROOF_HALF_X * i / 4 for i in range(5)]
    top_grid, top_uv, under_grid = [], [], []
    slope_length = [0.0]
    for k in range(1, len(section)):
        dz = section[k] - section[k - 1]
        dy = roof_top_y(section[k]) - roof_top_y(section[k - 1])
        slope_length.append(slope_length[-1] + math.sqrt(dz * dz + dy * dy))
    for x in xs:
        top_grid.append([(x, roof_top_y(z), z) for z in section])
        under_grid.append([(x, roof_under_y(z), z) for z in section])
        top_uv.append([(x / 24.0, s / 24.0) for s in slope_length])

    sheet(roof, COPPER, top_grid, Y_AXIS, top_uv)
    sheet(roof, RAFTERS, under_grid, mul(Y_AXIS, -1.0))
    for x, sign in ((-ROOF_HALF_X, -1.0), (ROOF_HALF_X, 1.0)):
        for k in range(len(section) - 1):
            za, zb = section[k], section[k + 1]
            roof.face([roof.vertex((x, roof_top_y(za), za)), roof.vertex((x, roof_top_y(zb), zb)),
                       roof.vertex((x, roof_under_y(zb), zb)),
                       roof.vertex((x, roof_under_y(za), za))], EAVES, None, (sign, 0.0, 0.0))
    # The eaves in the same steps along x as the sheets, so that every edge is
    # shared whole and the roof is closed without cracks.
    for z, sign in ((FRONT_EAVE_Z, 1.0), (BACK_EAVE_Z, -1.0)):
        for xa, xb in zip(xs, xs[1:]):
            roof.face([roof.vertex((xa, roof_top_y(z), z)), roof.vertex((xb, roof_top_y(z), z)),
                       roof.vertex((xb, roof_under_y(z), z)),
                       roof.vertex((xa, roof_under_y(z), z))], EAVES, None, (0.0, 0.0, sign))

    # On the ridge: its cap, three billets across it and crossed finials at the
    # gable ends.
    ornaments = Mesh("ridge", smooth=True, facet=40.0)
    box(ornaments, COPPER, (0.0, RIDGE_Y + 0.9, RIDGE_Z), (ROOF_HALF_X + 1.5, 1.6, 2.2), tile=24.0)
    along_z = ((1.0, 0.0, 0.0), (0.0, 0.0, -1.0), (0.0, 1.0, 0.0))  # lathe axis: +z
    for x in (-14.0, 0.0, 14.0):
        base = (x, RIDGE_Y + 4.0, RIDGE_Z)
        lathe(ornaments, RAFTERS, [(-5.0, 0.0), (-5.0, 1.6), (-5.0, 1.6), (-3.5, 1.75),
                                   (3.5, 1.75), (5.0, 1.6), (5.0, 1.6), (5.0, 0.0)], 8, base,
              along_z)
        for end in (-1.0, 1.0):
            # Gold bands round the ends of the billet, flush with them.
            lathe(ornaments, GOLD, [(-0.6, 1.8), (0.6, 1.8)], 8,
                  (x, RIDGE_Y + 4.0, RIDGE_Z + end * 4.4), along_z)
    for x in (-ROOF_HALF_X - 0.2, ROOF_HALF_X + 0.2):
        for lean in (-1.0, 1.0):
            up = (0.0, cos(rad(38.0)), lean * sin(rad(38.0)))
            frame = (X_AXIS, up, cross(X_AXIS, up))
            centre = add((x, RIDGE_Y + 1.5, RIDGE_Z), mul(up, 3.0))
            box(ornaments, RAFTERS, centre, (0.6, 9.0, 1.2), frame)

    # The torii: vermilion pillars on black feet, a tie beam, a plaque, and the
    # black top beam sweeping up at its ends.
    torii = Mesh("torii", smooth=True, facet=40.0)
    for side in (-1.0, 1.0):
        base = (side * TORII_HALF_SPAN, 0.0, TORII_Z)
        lathe(torii, VERMILION, [(GROUND + 2.0, 0.0), (GROUND + 2.0, 2.5), (GROUND + 2.0, 2.5),
                                 (47.0, 2.1), (47.0, 2.1), (47.0, 0.0)], 12, base)
        lathe(torii, BLACK, [(GROUND, 0.0), (GROUND, 3.3), (GROUND, 3.3), (GROUND + 3.0, 3.3),
                             (GROUND + 4.3, 2.5), (GROUND + 4.3, 2.5), (GROUND + 4.3, 0.0)], 12,
              base)
    box(torii, VERMILION, (0.0, 37.8, TORII_Z), (30.0, 1.25, 1.2))
    box(torii, VERMILION, (0.0, 45.8, TORII_Z), (30.5, 1.2, 1.5))
    box(torii, VERMILION, (0.0, 41.8, TORII_Z), (1.1, 2.8, 1.0))
    box(torii, GOLD, (0.0, 41.8, TORII_Z), (3.2, 2.6, 1.3))
    box(torii, BLACK, (0.0, 41.8, TORII_Z), (2.6, 2.0, 1.8))
    # The top beam: a rectangle swept along x, lifted towards the ends.
    samples = 14
    half_length = 35.0
    rows = []
    for i in range(samples + 1):
        x = -half_length + 2 * half_length * i / samples
        t = abs(x) / half_length
        lift = 2.8 * t * t * t
        y0, y1 = 47.0 + lift, 50.2 + lift + 0.4 * t
        rows.append([(x, y0, TORII_Z + 2.0), (x, y0, TORII_Z - 2.0), (x, y1, TORII_Z - 2.4),
                     (x, y1, TORII_Z + 2.4)])
    faces = ((0, 1, mul(Y_AXIS, -1.0)), (1, 2, mul(Z_AXIS, -1.0)), (2, 3, Y_AXIS),
             (3, 0, Z_AXIS))
    for a, b, outward in faces:
        grid = [[row[a], row[b]] for row in rows]
        sheet(torii, BLACK, grid, outward)
    for row, sign in ((rows[0], -1.0), (rows[-1], 1.0)):
        polygon_fan(torii, BLACK, row, (sign, 0.0, 0.0))

    # Two stone lanterns: hexagonal parts on a round post, a lit fire box.
    lanterns = Mesh("lanterns", smooth=True, facet=40.0)
    hexagon = -PI / 6.0  # a flat side facing +z
    for lx, lz in LANTERNS:
        base = (lx, GROUND, lz)

        def part(profile, segs, phase, material=STONE):
            vcoords = [h / 12.0 for h, r in profile]
            lathe(lanterns, material, profile, segs, base, phase=phase, urepeat=2.0,
                  vcoords=vcoords)

        part([(0.0, 0.0), (0.0, 5.5), (0.0, 5.5), (2.0, 5.5), (2.0, 5.5), (3.2, 3.4),
              (3.2, 3.4), (3.2, 0.0)], 6, hexagon)
        part([(3.0, 0.0), (3.0, 2.0), (3.0, 2.0), (15.5, 1.8), (15.5, 1.8), (15.5, 0.0)], 10,
             -PI)
        part([(15.0, 0.0), (15.0, 2.8), (15.0, 2.8), (16.8, 5.0), (16.8, 5.0), (18.2, 5.0),
              (18.2, 5.0), (18.2, 0.0)], 6, hexagon)
        part([(18.0, 0.0), (18.0, 3.6), (18.0, 3.6), (24.2, 3.6), (24.2, 3.6), (24.2, 0.0)], 6,
             hexagon)
        part([(24.0, 0.0), (24.0, 7.2), (24.0, 7.2), (25.2, 7.2), (25.2, 7.2), (28.6, 1.7),
              (28.6, 1.7), (29.4, 1.2), (29.4, 1.2), (29.4, 0.0)], 6, hexagon)
        part([(29.2, 0.0), (29.2, 1.2), (30.2, 1.6), (31.3, 1.5), (32.3, 0.9), (33.3, 0.0)], 8,
             -PI)
        apothem = 3.6 * cos(PI / 6.0)
        for facing in (1.0, -1.0):
            z = lz + facing * (apothem + 0.4)
            polygon_fan(lanterns, LAMP, [(lx - 1.3, GROUND + 19.4, z), (lx + 1.3, GROUND + 19.4, z),
                                         (lx + 1.3, GROUND + 22.8, z),
                                         (lx - 1.3, GROUND + 22.8, z)], (0.0, 0.0, facing))

    # Trees and bushes: trunks with bark, crowns of lumpy blobs.
    trees = Mesh("trees", smooth=True, facet=50.0)
    foliage = Mesh("foliage", smooth=True, facet=70.0)

    def trunk(x, z, profile):
        vcoords = [h / 30.0 for h, r in profile]
        lathe(trees, BARK, profile, 10, (x, 0.0, z), urepeat=1.0, vcoords=vcoords)

    def blob(material, centre, radius, seed, squash=1.0, segs=9, rings=6):
        def bumps(k, j):
            return 0.82 + 0.36 * hash01(k, j, seed)
        ellipsoid(foliage, material, centre, (radius, radius * squash, radius), segs, rings,
                  uv=True, bumps=bumps)

    tx, tz = SACRED_TREE
    trunk(tx, tz, [(GROUND, 0.0), (GROUND, 5.2), (GROUND, 5.2), (GROUND + 1.5, 4.0),
                   (GROUND + 5.0, 3.3), (GROUND + 25.0, 2.9), (GROUND + 40.0, 2.3),
                   (GROUND + 48.0, 1.5), (GROUND + 48.0, 0.0)])
    tube(trees, BARK, [(tx, 34.0, tz), (tx + 5.0, 40.0, tz - 2.0), (tx + 10.0, 45.0, tz - 3.0)],
         [1.6, 1.3, 0.9], 6)
    tube(trees, BARK, [(tx, 36.0, tz), (tx - 5.0, 41.0, tz + 4.0), (tx - 8.0, 46.0, tz + 7.0)],
         [1.5, 1.2, 0.8], 6)
    crown = ((0.0, 56.0, 0.0, 15.5), (-9.0, 49.0, 6.0, 11.5), (10.0, 50.0, -4.0, 12.5),
             (3.0, 64.0, -3.0, 10.5), (6.0, 55.0, 9.0, 10.5))
    for k, (dx, y, dz, r) in enumerate(crown):
        blob(CAMPHOR, (tx + dx, y, tz + dz), r, 100 + k, 0.85)
    mx, mz = MAPLE
    trunk(mx, mz, [(GROUND, 0.0), (GROUND, 3.6), (GROUND, 3.6), (GROUND + 1.2, 2.8),
                   (GROUND + 18.0, 2.1), (GROUND + 30.0, 1.4), (GROUND + 30.0, 0.0)])
    tube(trees, BARK, [(mx, 24.0, mz), (mx + 6.0, 30.0, mz + 2.0)], [1.2, 0.7], 6)
    tube(trees, BARK, [(mx, 26.0, mz), (mx - 5.0, 32.0, mz - 3.0)], [1.1, 0.7], 6)
    maple_crown = ((0.0, 38.0, 0.0, 11.5, MAPLE_M), (-8.0, 33.0, 4.0, 8.5, MAPLE_LIGHT),
                   (8.0, 34.0, -3.0, 9.5, MAPLE_M), (1.0, 44.0, -3.0, 8.5, MAPLE_LIGHT))
    for k, (dx, y, dz, r, material) in enumerate(maple_crown):
        blob(material, (mx + dx, y, mz + dz), r, 200 + k, 0.85)
    for k, ((bx, bz), r) in enumerate(BUSHES):
        blob(SHRUB, (bx, GROUND + r * 0.45, bz), r, 300 + k, 0.75, 8, 5)
        blob(SHRUB, (bx + r * 0.7, GROUND + r * 0.35, bz + r * 0.3), r * 0.7, 310 + k, 0.75, 7,
             5)

    # Straw ropes: one across the veranda with a bell, one round the tree.
    ropes = Mesh("ropes", smooth=True, facet=60.0)

    def twist(i, j):
        return 1.0 + 0.18 * cos(TWO_PI * 2.0 * j / 8.0 + 1.6 * i)

    rope_z = -18.4
    rope_points, rope_radii = [], []
    for i in range(13):
        x = -22.0 + 44.0 * i / 12
        t = x / 22.0
        rope_points.append((x, 26.6 - 3.0 * (1.0 - t * t), rope_z))
        rope_radii.append(0.8 + 0.7 * (1.0 - t * t))
    tube(ropes, STRAW, rope_points, rope_radii, 8, bumps=twist)
    bell_y = 26.6 - 3.0 - 1.5 - 2.2
    lathe(ropes, GOLD, [(-2.2, 0.0), (-2.0, 1.1), (-1.2, 1.9), (0.0, 2.2), (1.2, 1.9),
                        (2.0, 1.1), (2.6, 0.5), (2.6, 0.0)], 10, (0.0, bell_y, rope_z))
    # The bell cord hangs from the bell's foot to just above the floor.
    cord_top, cord_bottom = bell_y - 2.0, FLOOR_Y + 1.0
    tube(ropes, CORD, [(0.0, cord_top, rope_z), (0.15, (cord_top + cord_bottom) / 2, rope_z + 0.2),
                       (0.0, cord_bottom, rope_z + 0.4)], [0.5, 0.5, 0.45], 6)
    loop_y = GROUND + 14.0
    loop = []
    for k in range(13):
        a = PI + TWO_PI * k / 12  # starts and ends behind the trunk, where its seam hides
        loop.append((tx + 3.7 * sin(a), loop_y + 0.3 * cos(2 * a), tz + 3.7 * cos(a)))
    tube(ropes, STRAW, loop, [0.9] * len(loop), 6, caps=(False, False), bumps=twist)

    # Paper streamers and fallen leaves: cut out by the alpha image, drawn last
    # so that what lies behind them is already there.
    charms = Mesh("charms", smooth=False)
    shide_uv = [(0.02, 0.0), (0.48, 0.0), (0.48, 1.0), (0.02, 1.0)]

    def streamer(x, top_y, z, width, height, facing=Z_AXIS, side=X_AXIS):
        c = (x, top_y, z)
        corners = [add(c, mul(side, -width / 2)), add(c, mul(side, width / 2)),
                   add(add(c, mul(side, width / 2)), (0.0, -height, 0.0)),
                   add(add(c, mul(side, -width / 2)), (0.0, -height, 0.0))]
        charms.face([charms.vertex(p) for p in corners], CHARMS, shide_uv, facing)

    for x in (-15.0, -6.0, 6.0, 15.0):
        t = x / 22.0
        streamer(x, 26.6 - 3.0 * (1.0 - t * t) - 0.6, rope_z + 0.2, 4.2, 9.5)
    for a in (rad(-25.0), rad(25.0)):
        facing = (sin(a), 0.0, cos(a))
        side = (cos(a), 0.0, -sin(a))
        streamer(tx + 4.6 * sin(a), loop_y - 0.5, tz + 4.6 * cos(a), 3.4, 7.5, facing, side)
    for x, z, turn, kind in FALLEN_LEAVES:
        frame = yaw_frame(turn)
        y = GROUND + 0.6  # clear of the ground by a few depth steps even 1 m away
        u0, v0 = (0.5, 0.0) if kind == 0 else (0.5, 0.5)
        corners = [in_frame((x, y, z), frame, (-2.6, 0.0, -2.6)),
                   in_frame((x, y, z), frame, (2.6, 0.0, -2.6)),
                   in_frame((x, y, z), frame, (2.6, 0.0, 2.6)),
                   in_frame((x, y, z), frame, (-2.6, 0.0, 2.6))]
        charms.face([charms.vertex(p) for p in corners], CHARMS,
                    [(u0, v0), (u0 + 0.5, v0), (u0 + 0.5, v0 + 0.5), (u0, v0 + 0.5)], Y_AXIS)

    meshes = [ground, platform, shrine, roof, ornaments, torii, lanterns, trees, foliage, ropes,
              charms]

    pictures = {}
    p = Picture(256)
    p.paint(ground_colour)
    pictures["textures/ground.bmp"] = bmp_bytes(p)
    p = Picture(128)
    p.paint(stone_grey)
    pictures["textures/stone.tga"] = tga_bytes(p)
    p = Picture(128)
    p.paint(roof_colour)
    pictures["textures/roof.tga"] = tga_bytes(p)
    p = Picture(128)
    p.paint(wood_colour, samples=2)
    pictures["textures/wood.bmp"] = bmp_bytes(p)
    p = Picture(64)
    p.paint(bark_colour)
    pictures["textures/bark.tga"] = tga_bytes(p)
    p = Picture(128)
    p.paint(foliage_grey)
    pictures["textures/foliage.tga"] = tga_bytes(p)
    both = Picture(128, channels=4)
    both.paint(charms_colour_alpha, samples=3)
    colour, alpha = both.split()
    pictures["textures/charms.bmp"] = bmp_bytes(colour)
    pictures["textures/charms_alpha.tga"] = tga_bytes(alpha)
    return mqo_text(materials, meshes), pictures, meshes


# ---- Writing ------------------------------------------------------------------------


def write_file(path, data):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out-dir", default=os.path.join(here, "..", "..", "Data"),
                        help="where the .mqo files go; textures go to its textures/ folder")
    parser.add_argument("--only", choices=("morun", "domain"), help="make one model only")
    args = parser.parse_args(argv)
    makers = {"morun": make_morun, "domain": make_domain}
    for name, maker in makers.items():
        if args.only and args.only != name:
            continue
        text, textures, meshes = maker()
        write_file(os.path.join(args.out_dir, name + ".mqo"), text.encode("ascii"))
        for relative, data in textures.items():
            write_file(os.path.join(args.out_dir, relative), data)
        triangles = sum(m.triangle_count() for m in meshes)
        print("%s.mqo: %d objects, %d triangles, %d textures" %
              (name, len(meshes), triangles, len(textures)), file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
