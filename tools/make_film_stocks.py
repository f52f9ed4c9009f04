#!/usr/bin/env python3
"""Writes FilmStyle's synthetic film stocks: eight camera negatives and one
print stock, in the text format FilmStyle reads.

Usage: make_film_stocks.py [OUT_FOLDER]

OUT_FOLDER defaults to effects/film/FilmStyle/data. The stocks are made up
here from smooth curves; they are not measured data and copy no stock
maker's figures. Each file says so after its last group, where the reader
stops.

Negative: per layer a density curve over log exposure, monotone, flat in the
toe (the base density, red < green < blue) and in the shoulder, straight in
between with a gamma of 0.5 to 0.7; and a grain curve between 0.5 and 2
(the density grain is a deviate x curve x amount x 0.001). The curves reach
past where the negative's tables look (log exposures -2.255 to 0.745, and
-5.6 to 4.1 with the exposure at +-11 stops, moved by the offsets).

Print: per layer a density curve from about 0.05 to about 3.8 with a gamma
of 2.5 to 3.

Offsets: each negative's offsets put 18 % grey on the same density per layer
(GREY_DENSITY), and the print's offsets make those densities print the same
density in all three layers at printer lights 25: 18 % grey prints neutral
through every negative. The script checks this, and that the curves rise,
through the same interpolation the reader uses.
"""
import math
import os
import sys

NOTE = "Synthetic stock made by tools/make_film_stocks.py: not measured data."

# Log exposure of 18 % grey on the negative's axis, before the offsets.
GREY_LOG_EXPOSURE = math.log10((0.18 + 0.001) * 5.555555555555555)
# The negative density of 18 % grey in each layer, for every negative.
GREY_DENSITY = (0.95, 1.35, 1.65)
# The print density that 18 % grey prints to, in each layer.
GREY_PRINT_DENSITY = 0.90
# The print's per-layer constants (red, green, blue).
LAYER_CONSTANT = (0.8, 1.2, 1.6)

# Negatives: base densities, straight-part gammas (red, green, blue), toe
# and shoulder softness and the distance from toe to shoulder (log
# exposure), and the grain curve's low and high values. The shoulder's roll
# starts inside the straight part and takes a few percent off its slope, so
# a nominal gamma is set a little above the gamma the curve shows.
NEGATIVES = [
    ("kodak_5245_neg.dat", (0.22, 0.62, 0.88), (0.64, 0.66, 0.68), 0.30, 0.45, 4.0, (0.50, 1.00)),
    ("kodak_5246_neg.dat", (0.24, 0.60, 0.86), (0.61, 0.63, 0.65), 0.35, 0.50, 4.2, (0.55, 1.20)),
    ("kodak_5248_neg.dat", (0.21, 0.58, 0.84), (0.58, 0.60, 0.62), 0.40, 0.50, 4.4, (0.60, 1.40)),
    ("kodak_5274_neg.dat", (0.25, 0.63, 0.90), (0.56, 0.58, 0.60), 0.45, 0.55, 4.5, (0.70, 1.60)),
    ("kodak_5277_neg.dat", (0.23, 0.61, 0.87), (0.55, 0.57, 0.59), 0.50, 0.55, 4.6, (0.75, 1.70)),
    ("kodak_5279_neg.dat", (0.26, 0.64, 0.92), (0.52, 0.54, 0.56), 0.55, 0.60, 4.8, (0.90, 2.00)),
    ("kodak_5298_neg.dat", (0.27, 0.65, 0.93), (0.52, 0.52, 0.54), 0.60, 0.60, 5.0, (1.00, 2.00)),
    ("kodak_sfx200t_neg.dat", (0.20, 0.57, 0.82), (0.66, 0.68, 0.70), 0.30, 0.40, 3.8, (0.80, 1.80)),
]
NEGATIVE_KNOTS = (-6.0, 7.5, 0.1)  # first, last, step of the curves' log exposures
GRAIN_KNOTS = (-6.0, 7.5, 0.25)

# Print: base and top density, gammas per layer, toe and shoulder softness.
PRINT = ("kodak_5386_print.dat", 0.05, 3.80, (2.70, 2.80, 2.90), 0.12, 0.10)
PRINT_KNOTS = (-6.0, 8.0, 0.05)


def interpolate(xs, ys, x):
    """The reader's curve: Catmull-Rom, end values held beyond the knots."""
    n = len(xs)
    if x <= xs[0]:
        return ys[0]
    if x >= xs[-1]:
        return ys[-1]
    i = 0
    while x > xs[i + 1]:
        i += 1
    p1, p2 = ys[i], ys[i + 1]
    p0 = 2 * ys[0] - ys[1] if i == 0 else ys[i - 1]
    p3 = 2 * p2 - p1 if i == n - 2 else ys[i + 2]
    if xs[i + 1] - xs[i] <= 0.000001:
        return p1
    t = (x - xs[i]) / (xs[i + 1] - xs[i])
    a = 0.5 * p3 + 1.5 * p1 - 0.5 * p0 - 1.5 * p2
    b = p0 - 2.5 * p1 + 2 * p2 - 0.5 * p3
    c = 0.5 * p2 - 0.5 * p0
    return ((a * t + b) * t + c) * t + p1


def softplus(x):
    return x + math.log1p(math.exp(-x)) if x > 0 else math.log1p(math.exp(x))


def characteristic(u, base, gamma, toe_soft, shoulder_soft, latitude):
    """Base density, then a straight part of slope gamma from u = 0 that rolls
    over into a shoulder `latitude` further on: an increasing function."""
    straight = base + gamma * toe_soft * softplus(u / toe_soft)
    top = base + gamma * latitude
    h = gamma * shoulder_soft
    return top - h * softplus((top - straight) / h)


def knots(first, last, step):
    n = int(round((last - first) / step)) + 1
    return [round(first + i * step, 6) for i in range(n)]


def solve(f, target, lo, hi):
    """x in lo..hi with f(x) = target, f increasing."""
    for _ in range(200):
        mid = 0.5 * (lo + hi)
        if f(mid) < target:
            lo = mid
        else:
            hi = mid
    return 0.5 * (lo + hi)


def rounded(v):
    return float("%.6f" % v)


def check_rising(name, xs, ys):
    for a, b in zip(ys, ys[1:]):
        if b < a:
            sys.exit("%s: a curve falls between knots" % name)
    dip = 0.0
    for i in range(len(xs) - 1):
        prev = interpolate(xs, ys, xs[i])
        for k in range(1, 9):
            v = interpolate(xs, ys, xs[i] + (xs[i + 1] - xs[i]) * k / 8)
            dip = max(dip, prev - v)
            prev = v
    if dip > 1e-5:
        sys.exit("%s: the interpolated curve falls by %g" % (name, dip))


def check_gamma(name, xs, ys, lo, hi):
    """The straight part's gamma, the curve's steepest slope, in lo..hi."""
    gamma = max((b - a) / (x1 - x0) for x0, x1, a, b in zip(xs, xs[1:], ys, ys[1:]))
    if not lo <= gamma <= hi:
        sys.exit("%s: a straight part of gamma %.4f, outside %g to %g" % (name, gamma, lo, hi))


def write(path, groups):
    with open(path, "w", encoding="ascii", newline="\n") as f:
        for offsets, xs, columns in groups:
            f.write("%.6f %.6f %.6f\n" % offsets)
            f.write("%d\n" % len(xs))
            for i, x in enumerate(xs):
                f.write("%.6f %.6f %.6f %.6f\n" % (x, columns[0][i], columns[1][i], columns[2][i]))
        f.write(NOTE + "\n")


def make_print(folder):
    name, base, top, gammas, toe_soft, shoulder_soft = PRINT
    xs = knots(*PRINT_KNOTS)
    columns, offsets = [], []
    for c in range(3):
        latitude = (top - base) / gammas[c]
        ys = [rounded(characteristic(x, base, gammas[c], toe_soft, shoulder_soft, latitude)) for x in xs]
        check_rising(name, xs, ys)
        columns.append(ys)
        x_grey = solve(lambda x: interpolate(xs, ys, x), GREY_PRINT_DENSITY, xs[0], xs[-1])
        offsets.append(rounded(x_grey + GREY_DENSITY[c] - LAYER_CONSTANT[c]))
    write(os.path.join(folder, name), [(tuple(offsets), xs, columns)])
    return offsets, xs, columns


def make_negative(folder, spec, print_stock):
    name, bases, gammas, toe_soft, shoulder_soft, latitude, (grain_lo, grain_hi) = spec
    xs = knots(*NEGATIVE_KNOTS)
    gxs = knots(*GRAIN_KNOTS)
    density, grain, offsets = [], [], []
    for c in range(3):
        ys = [rounded(characteristic(u, bases[c], gammas[c], toe_soft, shoulder_soft, latitude)) for u in xs]
        check_rising(name, xs, ys)
        check_gamma(name, xs, ys, 0.5, 0.7)
        if ys[0] > ys[1] or abs(ys[1] - ys[0]) > 1e-3 or abs(ys[-1] - ys[-2]) > 1e-3:
            sys.exit("%s: the curve is not flat at its ends" % name)
        density.append(ys)
        u_grey = solve(lambda u: interpolate(xs, ys, u), GREY_DENSITY[c], xs[0], xs[-1])
        offsets.append(rounded(u_grey - GREY_LOG_EXPOSURE))
        # Grain rises from the toe to the middle of the straight part and
        # eases off a little into the shoulder.
        middle = 0.45 * latitude
        g = []
        for u in gxs:
            rise = 1 / (1 + math.exp(-(u - middle) / 0.6))
            fall = 1 / (1 + math.exp(-(u - latitude) / 0.5))
            g.append(rounded(grain_lo + (grain_hi - grain_lo) * rise * (1 - 0.3 * fall)))
        if min(g) < 0.5 or max(g) > 2.0:
            sys.exit("%s: grain beyond 0.5 to 2" % name)
        grain.append(g)
    offsets = tuple(offsets)
    write(os.path.join(folder, name), [(offsets, xs, density), (offsets, gxs, grain)])
    check_grey(name, offsets, xs, density, print_stock)


def check_grey(name, offsets, xs, density, print_stock):
    """18 % grey prints the same density in all three layers."""
    p_offsets, pxs, pcolumns = print_stock
    printed = []
    for c in range(3):
        d = interpolate(xs, density[c], GREY_LOG_EXPOSURE + offsets[c])
        printed.append(interpolate(pxs, pcolumns[c], (p_offsets[c] - d) + LAYER_CONSTANT[c]))
    if max(printed) - min(printed) > 1e-4:
        sys.exit("%s: grey prints as %s" % (name, printed))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "effects", "film", "FilmStyle", "data")
    os.makedirs(folder, exist_ok=True)
    print_stock = make_print(folder)
    for spec in NEGATIVES:
        make_negative(folder, spec, print_stock)


if __name__ == "__main__":
    main()
