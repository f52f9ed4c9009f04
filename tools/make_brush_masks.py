#!/usr/bin/env python3
"""Writes Brush's built-in brush masks and a contact sheet of them.

Usage: tools/make_brush_masks.py [masks.cpp] [sheet.png]

Defaults: effects/stylise/Brush/brush_mask_data.cpp and
effects/stylise/Brush/brush_masks.png.

Eight of the masks are drawn here from a fixed seed: each is a smooth
field of the mask's size (value noise over a shape), of which exactly the
wanted number of cells is kept (the strongest ones) and graded 1..255; the
rest are 0. "pencil" and "cubes" are written as the effect needs them
exactly, "user_brush_1" is empty.

Masks are drawn as they look on screen (row 0 at the top) and stored with
the rows the other way round, row 0 at the bottom of the picture, as the
effect's images run. The contact sheet is drawn back from the stored
tables, screen way up, each mask on grey at twice its size.

Only the Python standard library is used; the PNG is written by hand.
"""
import math
import os
import random
import struct
import sys
import zlib

SEED = 4817


class ValueNoise:
    """Smoothly interpolated random lattice values in 0..1."""

    def __init__(self, rng, cell):
        self.cell = float(cell)
        self.values = {}
        self.rng = rng

    def lattice(self, i, j):
        key = (i, j)
        if key not in self.values:
            self.values[key] = self.rng.random()
        return self.values[key]

    def __call__(self, x, y):
        u, v = x / self.cell, y / self.cell
        i, j = math.floor(u), math.floor(v)
        fu, fv = u - i, v - j
        su, sv = fu * fu * (3 - 2 * fu), fv * fv * (3 - 2 * fv)
        a = self.lattice(i, j) + (self.lattice(i + 1, j) - self.lattice(i, j)) * su
        b = self.lattice(i, j + 1) + (self.lattice(i + 1, j + 1) - self.lattice(i, j + 1)) * su
        return a + (b - a) * sv


def fractal(rng, cells):
    layers = [ValueNoise(rng, c) for c in cells]

    def f(x, y):
        total, weight, w = 0.0, 0.0, 1.0
        for layer in layers:
            total += layer(x, y) * w
            weight += w
            w *= 0.5
        return total / weight

    return f


def keep_strongest(field, width, height, count, grade):
    """Cells of `field` (rows top first), the `count` largest kept.

    grade(value, x, y) gives the kept cell's level in 0..1 (then 1..255).
    """
    order = sorted(((field[y][x], x, y) for y in range(height) for x in range(width)), reverse=True)
    cells = [[0] * width for _ in range(height)]
    for value, x, y in order[:count]:
        cells[y][x] = max(1, min(255, int(round(grade(value, x, y) * 255))))
    return cells


def ellipse(x, y, cx, cy, rx, ry, angle):
    """Distance of (x, y) from the centre in units of the ellipse (1 on it)."""
    c, s = math.cos(angle), math.sin(angle)
    dx, dy = x - cx, y - cy
    u = (dx * c + dy * s) / rx
    v = (-dx * s + dy * c) / ry
    return math.hypot(u, v)


def soft_blob(rng, width, height, count, tilt, wobble, mottle):
    """A tilted blob with a wobbling outline, soft at its edge."""
    outline = fractal(rng, [9, 4.5])
    inside = fractal(rng, [5, 2.5, 1.25])
    cx, cy = (width - 1) / 2, (height - 1) / 2
    field = [[0.0] * width for _ in range(height)]
    for y in range(height):
        for x in range(width):
            d = ellipse(x, y, cx, cy, width * 0.48, height * 0.48, tilt)
            d += (outline(x, y) - 0.5) * wobble
            field[y][x] = 1.0 - d + (inside(x, y) - 0.5) * 0.15
    kept = sorted((field[y][x] for y in range(height) for x in range(width)), reverse=True)
    edge = kept[count - 1]
    top = kept[0]

    def grade(v, x, y):
        rim = min(1.0, (v - edge) / max(1e-9, (top - edge) * 0.45))
        return rim * (1.0 - mottle + mottle * inside(x * 1.7, y * 1.7))

    return keep_strongest(field, width, height, count, grade)


def make_water(rng):
    return soft_blob(rng, 53, 64, 1781, 0.45, 0.55, 0.55)


def make_splodge(rng):
    return soft_blob(rng, 36, 57, 1680, 0.12, 0.35, 0.3)


def make_oil(rng):
    width, height, count = 34, 47, 1091
    jitter = fractal(rng, [6, 3])
    phases = [rng.random() * 6.283 for _ in range(3)]
    field = [[0.0] * width for _ in range(height)]
    value = [[0.0] * width for _ in range(height)]
    cx = (width - 1) / 2
    for y in range(height):
        for x in range(width):
            d = ellipse(x, y, cx, (height - 1) / 2, width * 0.5, height * 0.5, 0.0)
            field[y][x] = 1.0 - d + (jitter(x, y) - 0.5) * 0.3
            # Bristle tracks run down the dab; the top end is loaded with paint.
            ridge = 0.5 + 0.5 * math.sin(x * 1.9 + phases[0] + 0.8 * math.sin(y * 0.21 + phases[1]))
            ridge = ridge ** 2
            end = min(1.0, max(0.0, 1.6 - 1.6 * y / (height * 0.4)))
            value[y][x] = min(1.0, 0.15 + 0.85 * ridge + end)
    return keep_strongest(field, width, height, count, lambda v, x, y: value[y][x])


def make_grain(rng, width, height, count, density, solid):
    """Scattered grains whose chance follows density(y) / height; where
    solid(y) is 1 the grain closes into a soft solid dab."""
    grain = fractal(rng, [1.0])
    shape = fractal(rng, [8, 4])
    cx = (width - 1) / 2
    field = [[0.0] * width for _ in range(height)]
    for y in range(height):
        for x in range(width):
            d = ellipse(x, y, cx, (height - 1) / 2, width * 0.5, height * 0.5, 0.0)
            inside = 1.0 - d + (shape(x, y) - 0.5) * 0.4
            if inside <= 0:
                field[y][x] = -1.0 - rng.random()
                continue
            t = solid(y / (height - 1))
            speck = rng.random() * 0.6 + grain(x * 1.3, y * 1.3) * 0.4
            field[y][x] = (1 - t) * speck * density(y / (height - 1)) + t * (1.0 + inside)

    def grade(v, x, y):
        t = solid(y / (height - 1))
        return min(1.0, 0.35 + 0.65 * rng.random() * (1 - t) + t * 0.9)

    return keep_strongest(field, width, height, count, grade)


def make_chalk(rng):
    return make_grain(rng, 41, 68, 1060, lambda t: 0.35 + 0.65 * t, lambda t: 0.0)


def make_pastel(rng):
    def solid(t):
        return min(1.0, max(0.0, (t - 0.45) / 0.3))

    return make_grain(rng, 36, 74, 1405, lambda t: 0.6 + 0.4 * t, solid)


def make_stipple(rng):
    width = height = 12
    mottle = fractal(rng, [2.0, 1.0])
    field = [[0.0] * width for _ in range(height)]
    for y in range(height):
        for x in range(width):
            d = ellipse(x, y, 5.5, 5.5, 6.0, 6.0, 0.0)
            field[y][x] = 1.0 - d + (mottle(x, y) - 0.5) * 0.5
    return keep_strongest(field, width, height, 88, lambda v, x, y: 0.3 + 0.7 * mottle(x * 1.9, y * 1.9))


def make_splat(rng):
    width, height, count = 100, 120, 665
    field = [[rng.random() * 0.2 for _ in range(width)] for _ in range(height)]
    cx, cy = (width - 1) / 2, (height - 1) / 2
    # Specks thrown about the centre, thinning outwards, some of two or three cells.
    for _ in range(420):
        r = abs(rng.gauss(0, 0.33))
        a = rng.random() * 6.283
        x = int(cx + math.cos(a) * r * width * 0.5)
        y = int(cy + math.sin(a) * r * height * 0.5)
        size = 1 if rng.random() < 0.6 else 2
        for dy in range(size):
            for dx in range(size):
                if 0 <= x + dx < width and 0 <= y + dy < height:
                    field[y + dy][x + dx] = 1.0 + rng.random()
    return keep_strongest(field, width, height, count, lambda v, x, y: 0.4 + 0.6 * rng.random())


def make_felt_tip():
    """A chisel wedge: from near the top left corner, widening to about 18
    cells, narrowing to a point near the bottom middle; 255 on 0."""
    for widest in [18.0 + 0.25 * k for k in range(16)]:
        cells = felt_tip_wedge(widest)
        if sum(1 for r in cells for v in r if v) >= 392:
            return cells
    return cells


def felt_tip_wedge(widest):
    width, height = 26, 36
    top, bottom = (2.0, 1.0), (13.0, 34.5)

    def width_at(t):  # 0 at the top point, widest at 0.45, 0 at the bottom point
        if t < 0.45:
            return widest * math.sin(t / 0.45 * math.pi / 2) ** 0.8
        return widest * (1.0 - (t - 0.45) / 0.55) ** 0.9

    cells = [[0] * width for _ in range(height)]
    for y in range(height):
        t = (y + 0.5 - top[1]) / (bottom[1] - top[1])
        if t < 0 or t > 1:
            continue
        # The spine runs from the top point to the bottom point, the wedge
        # leaning right of it at the top and centred on it lower down.
        spine = top[0] + (bottom[0] - top[0]) * t
        w = width_at(t)
        lean = 0.5 * (1.0 - t)
        left, right = spine - w * (0.5 - lean), spine + w * (0.5 + lean)
        for x in range(width):
            if left <= x + 0.5 < right:
                cells[y][x] = 255
    return cells


def make_pencil():
    return [[255 if x == 1 and 1 <= y <= 14 else 0 for x in range(3)] for y in range(16)]


def make_cubes():
    return [[255 if 1 <= x <= 18 and 1 <= y <= 18 else 0 for x in range(20)] for y in range(20)]


# The effect's list order; user_brush_1 follows, empty.
MASKS = [
    ("water", "kWater", make_water),
    ("oil", "kOil", make_oil),
    ("splodge", "kSplodge", make_splodge),
    ("chalk", "kChalk", make_chalk),
    ("pastel", "kPastel", make_pastel),
    ("pencil", "kPencil", lambda rng: make_pencil()),
    ("stipple", "kStipple", make_stipple),
    ("cubes", "kCubes", lambda rng: make_cubes()),
    ("splat", "kSplat", make_splat),
    ("felt_tip", "kFeltTip", lambda rng: make_felt_tip()),
]


def write_cpp(path, masks):
    out = []
    out.append("// Written by tools/make_brush_masks.py: do not edit by hand.")
    out.append("// Cells 0..255, rows bottom first (row 0 is the bottom of the stroke on screen).")
    out.append('#include "brush_mask_data.h"')
    out.append("")
    out.append("namespace {")
    out.append("")
    for name, ident, cells in masks:
        height, width = len(cells), len(cells[0])
        out.append("// %s: %d x %d, %d cells above 0." % (name, width, height, sum(1 for r in cells for v in r if v)))
        out.append("const unsigned char %s[%d] = {" % (ident, width * height))
        for row in reversed(cells):
            out.append("    " + ",".join(str(v) for v in row) + ",")
        out.append("};")
        out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append("const BrushMaskData kBrushMaskData[kBrushMaskCount] = {")
    for name, ident, cells in masks:
        out.append('    {"%s", %d, %d, %s},' % (name, len(cells[0]), len(cells), ident))
    out.append("};")
    out.append("")
    with open(path, "w") as f:
        f.write("\n".join(out))


def write_png(path, width, height, rows):
    """8-bit grey PNG; rows top first, each a bytes object of `width`."""
    raw = b"".join(b"\x00" + bytes(r) for r in rows)

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def write_sheet(path, masks):
    scale, pad = 2, 8
    stored = [(name, [list(r) for r in reversed(cells)]) for name, _, cells in masks]
    width = pad + sum(len(c[0]) * scale + pad for _, c in stored)
    height = pad * 2 + max(len(c) for _, c in stored) * scale
    canvas = [[96] * width for _ in range(height)]
    x0 = pad
    for _, cells in stored:
        h, w = len(cells), len(cells[0])
        # Stored rows run bottom first: draw them back screen way up.
        for sy in range(h * scale):
            row = cells[h - 1 - sy // scale]
            for sx in range(w * scale):
                canvas[pad + sy][x0 + sx] = row[sx // scale]
        x0 += w * scale + pad
    write_png(path, width, height, canvas)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = os.path.join(here, "..", "effects", "stylise", "Brush")
    cpp = sys.argv[1] if len(sys.argv) > 1 else os.path.join(folder, "brush_mask_data.cpp")
    sheet = sys.argv[2] if len(sys.argv) > 2 else os.path.join(folder, "brush_masks.png")
    masks = []
    for name, ident, make in MASKS:
        rng = random.Random("%s/%d" % (name, SEED))
        cells = make(rng)
        masks.append((name, ident, cells))
        print("%-8s %3d x %3d  %5d cells above 0" % (name, len(cells[0]), len(cells),
                                                    sum(1 for r in cells for v in r if v)))
    write_cpp(cpp, masks)
    write_sheet(sheet, masks)


if __name__ == "__main__":
    main()
