#!/usr/bin/env python3
"""Makes Luna's built-in full-Moon picture procedurally.

The picture is 600 x 600 bytes, one grey value per pixel, 0 where there
is no Moon and 1..255 on the disc (centred on pixel (300, 300), radius 297
pixels). The near side is seen face on (orthographic), north up and lunar
east to the right. It is lit from the viewer, as at full Moon, so it shows
albedo rather than relief: bright cratered highlands, the dark maria at
their selenographic places and sizes, a field of small bright craters, and
the ray systems of Tycho, Copernicus and Kepler.

Writes effects/sky/Luna/moon_image.cpp (stored rows run top row first:
internal row r, counted from the bottom, is stored row 599 - r) and, with
--pgm FILE, a picture to look at.

    tools/make_moon_image.py [--pgm moon.pgm]
"""
import math
import os
import random
import sys

SIZE = 600
CENTRE = 300
RADIUS = 297.0
SEED = 19690720
EXPOSURE = 0.72

# Maria: (name, latitude, longitude, radius in degrees, darkness 0..1).
# Centres and sizes from selenographic maps; the large irregular ones are
# several overlapping patches.
MARIA = [
    ("Imbrium", 34.0, -16.0, 18.0, 0.78),
    ("Imbrium", 27.0, -24.0, 8.0, 0.78),
    ("Serenitatis", 28.0, 17.5, 10.8, 0.62),
    ("Tranquillitatis", 8.5, 31.4, 11.0, 0.9),
    ("Tranquillitatis", 14.0, 24.0, 6.0, 0.9),
    ("Tranquillitatis", 2.0, 38.0, 6.0, 0.9),
    ("Crisium", 17.0, 59.1, 8.6, 0.95),
    ("Fecunditatis", -7.8, 51.3, 9.5, 0.8),
    ("Fecunditatis", -1.0, 53.0, 6.0, 0.8),
    ("Nectaris", -15.2, 35.5, 5.4, 0.82),
    ("Nubium", -21.3, -16.6, 10.5, 0.72),
    ("Humorum", -24.4, -38.6, 6.3, 0.82),
    ("Frigoris", 56.0, -40.0, 5.5, 0.7),
    ("Frigoris", 57.0, -25.0, 5.5, 0.7),
    ("Frigoris", 57.0, -10.0, 5.5, 0.7),
    ("Frigoris", 56.0, 5.0, 5.5, 0.7),
    ("Frigoris", 56.0, 20.0, 5.0, 0.7),
    ("Frigoris", 53.0, 32.0, 4.0, 0.7),
    ("Procellarum", 20.0, -55.0, 15.0, 0.82),
    ("Procellarum", 5.0, -52.0, 14.0, 0.82),
    ("Procellarum", -6.0, -44.0, 10.0, 0.8),
    ("Procellarum", 32.0, -52.0, 11.0, 0.82),
    ("Procellarum", 10.0, -66.0, 11.0, 0.82),
    ("Procellarum", 42.0, -42.0, 7.0, 0.8),
    ("Procellarum", 0.0, -30.0, 6.0, 0.72),
    ("Insularum", 7.5, -22.0, 6.0, 0.6),
    ("Cognitum", -10.0, -23.0, 5.0, 0.7),
    ("Vaporum", 13.3, 3.6, 3.6, 0.8),
    ("Medii", 2.0, 1.0, 2.6, 0.6),
    ("Serenitatis-Tranquillitatis", 20.0, 25.0, 4.0, 0.8),
    ("Marginis", 13.0, 86.0, 4.0, 0.7),
    ("Smythii", -1.0, 87.0, 4.0, 0.7),
    ("Australe", -46.0, 84.0, 5.0, 0.55),
    ("Orientale edge", -20.0, -88.0, 3.0, 0.6),
    ("Grimaldi", -5.2, -68.6, 2.2, 1.0),
]

# Rayed craters: (name, latitude, longitude, radius in degrees, ray count,
# ray reach in degrees, ray strength).
RAYED = [
    ("Tycho", -43.3, -11.2, 1.4, 16, 75.0, 1.0),
    ("Copernicus", 9.6, -20.1, 1.55, 22, 20.0, 0.8),
    ("Kepler", 8.1, -38.0, 0.55, 12, 11.0, 0.7),
    ("Aristarchus", 23.7, -47.4, 0.6, 6, 6.0, 0.6),
]


def unit(lat, lon):
    la, lo = math.radians(lat), math.radians(lon)
    return (math.cos(la) * math.sin(lo), math.sin(la), math.cos(la) * math.cos(lo))


def hash3(ix, iy, iz, seed):
    h = (ix * 73856093) ^ (iy * 19349663) ^ (iz * 83492791) ^ (seed * 2654435761)
    h &= 0xFFFFFFFF
    h ^= h >> 13
    h = (h * 1274126177) & 0xFFFFFFFF
    h ^= h >> 16
    return h / 4294967295.0


def value_noise(x, y, z, seed):
    ix, iy, iz = math.floor(x), math.floor(y), math.floor(z)
    fx, fy, fz = x - ix, y - iy, z - iz
    sx, sy, sz = fx * fx * (3 - 2 * fx), fy * fy * (3 - 2 * fy), fz * fz * (3 - 2 * fz)
    def corner(dx, dy, dz):
        return hash3(ix + dx, iy + dy, iz + dz, seed)
    x00 = corner(0, 0, 0) + (corner(1, 0, 0) - corner(0, 0, 0)) * sx
    x10 = corner(0, 1, 0) + (corner(1, 1, 0) - corner(0, 1, 0)) * sx
    x01 = corner(0, 0, 1) + (corner(1, 0, 1) - corner(0, 0, 1)) * sx
    x11 = corner(0, 1, 1) + (corner(1, 1, 1) - corner(0, 1, 1)) * sx
    y0 = x00 + (x10 - x00) * sy
    y1 = x01 + (x11 - x01) * sy
    return y0 + (y1 - y0) * sz


def fbm(p, freq, octaves, seed):
    total, amp, norm = 0.0, 1.0, 0.0
    for o in range(octaves):
        total += amp * value_noise(p[0] * freq, p[1] * freq, p[2] * freq, seed + o)
        norm += amp
        amp *= 0.5
        freq *= 2.03
    return total / norm


def smooth(a, b, x):
    if x <= a:
        return 0.0
    if x >= b:
        return 1.0
    t = (x - a) / (b - a)
    return t * t * (3 - 2 * t)


def angle_between(p, q):
    d = p[0] * q[0] + p[1] * q[1] + p[2] * q[2]
    return math.degrees(math.acos(max(-1.0, min(1.0, d))))


def main():
    pgm = None
    if "--pgm" in sys.argv:
        pgm = sys.argv[sys.argv.index("--pgm") + 1]
    rng = random.Random(SEED)
    maria = [(unit(la, lo), r, k) for _, la, lo, r, k in MARIA]
    rayed = []
    for _, la, lo, r, n, reach, strength in RAYED:
        c = unit(la, lo)
        # Ray bearings: evenly spread with jitter, each its own width and length.
        rays = [(2 * math.pi * (i + rng.uniform(-0.35, 0.35)) / n, rng.uniform(0.04, 0.09),
                 reach * rng.uniform(0.4, 1.0), rng.uniform(0.5, 1.0)) for i in range(n)]
        rayed.append((c, r, reach, strength, rays))
    # Small craters: power-law sizes, scattered over the visible hemisphere.
    craters = []
    for _ in range(900):
        while True:
            v = (rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(0, 1))
            n = math.sqrt(v[0] ** 2 + v[1] ** 2 + v[2] ** 2)
            if 0.05 < n <= 1:
                break
        c = (v[0] / n, v[1] / n, v[2] / n)
        r = 0.3 * (1 - rng.random()) ** -0.5
        craters.append((c, min(r, 3.0), rng.uniform(0.3, 1.0)))

    img = [[0] * SIZE for _ in range(SIZE)]  # img[y][x], y counted from the bottom
    points = {}
    for y in range(SIZE):
        for x in range(SIZE):
            u, v = (x - CENTRE) / RADIUS, (y - CENTRE) / RADIUS
            rr = u * u + v * v
            if rr > 1:
                continue
            points[(x, y)] = (u, v, math.sqrt(1 - rr))

    # Albedo: highlands with mottling, maria with ragged noisy shores.
    albedo = {}
    for (x, y), p in points.items():
        mottle = fbm(p, 6.0, 4, 11)
        fine = fbm(p, 40.0, 2, 23)
        high = 0.70 + 0.16 * (mottle - 0.5) + 0.10 * (fine - 0.5)
        shore = fbm(p, 11.0, 4, 37) - 0.5
        dark = 0.0
        for c, r, k in maria:
            d = angle_between(p, c)
            if d > r * 1.6:
                continue
            m = 1 - smooth(r * 0.75, r * 1.1, d + shore * r * 0.7)
            dark = max(dark, m * k * (0.85 + 0.3 * (fbm(p, 5.0, 2, 61) - 0.5)))
        mare = 0.36 + 0.08 * (fbm(p, 14.0, 3, 53) - 0.5)
        albedo[(x, y)] = high + (mare - high) * dark

    # Craters: a darker floor, a bright rim and a faint bright surround.
    for c, r, strength in craters:
        if c[2] <= 0.02:
            continue
        cx, cy = CENTRE + c[0] * RADIUS, CENTRE + c[1] * RADIUS
        reach = math.radians(r * 2.2) * RADIUS + 2
        for y in range(max(0, int(cy - reach)), min(SIZE, int(cy + reach) + 2)):
            for x in range(max(0, int(cx - reach)), min(SIZE, int(cx + reach) + 2)):
                p = points.get((x, y))
                if p is None:
                    continue
                d = angle_between(p, c) / r
                if d > 2.2:
                    continue
                a = albedo[(x, y)]
                # Small fresh craters are bright spots; larger ones show a
                # slightly darker floor inside a bright rim.
                fresh = 1.0 if r < 0.6 else 0.0
                if d < 0.8:
                    a += (0.10 * fresh - 0.035 * (1 - fresh)) * strength
                elif d < 1.15:
                    a += 0.08 * strength * (1 - abs(d - 0.98) / 0.2)
                else:
                    a += 0.025 * strength * (2.2 - d) / 1.05
                albedo[(x, y)] = a

    # Ray systems: a bright blanket round each crater and streaks out of it.
    for (x, y), p in points.items():
        add = 0.0
        for c, r, reach, strength, rays in rayed:
            d = angle_between(p, c)
            if d > reach:
                continue
            if d < r * 0.75:
                add += 0.12 * strength
                continue
            if d < r * 1.2:
                add += 0.42 * strength
                continue
            add += 0.22 * strength * math.exp(-((d - r) / (r * 2.5)) ** 2)
            # Bearing of p seen from the crater.
            east = (c[2], 0.0, -c[0])
            en = math.sqrt(east[0] ** 2 + east[2] ** 2) or 1.0
            east = (east[0] / en, 0.0, east[2] / en)
            north = (c[1] * east[2] - c[2] * east[1], c[2] * east[0] - c[0] * east[2], c[0] * east[1] - c[1] * east[0])
            bearing = math.atan2(sum(p[i] * north[i] for i in range(3)), sum(p[i] * east[i] for i in range(3)))
            for b, width, length, s in rays:
                if d > length:
                    continue
                db = math.atan2(math.sin(bearing - b), math.cos(bearing - b))
                w = width * (1 + 6 * r / max(d, r))
                streak = 0.35 + 1.3 * fbm(p, 30.0, 2, 71)
                add += 0.24 * strength * s * streak * math.exp(-(db / w) ** 2) * (1 - d / length) ** 1.1
        albedo[(x, y)] += add

    for (x, y), p in points.items():
        # Nearly even to the limb at full Moon; a touch of brightening there.
        # Highlands sit near half scale, so the colour controls have room.
        a = albedo[(x, y)] * (0.97 + 0.05 * (1 - p[2])) * EXPOSURE
        img[y][x] = max(1, min(255, int(a * 255 + 0.5)))

    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, "..", "effects", "sky", "Luna", "moon_image.cpp")
    with open(out, "w") as f:
        f.write("// Generated by tools/make_moon_image.py: a procedural full Moon, 600 x 600\n")
        f.write("// grey bytes, stored top row first (internal row r is stored row 599 - r).\n")
        f.write('#include "moon_image.h"\n\n')
        f.write("const unsigned char kMoonImage[kMoonImageSize * kMoonImageSize] = {\n")
        for s in range(SIZE):
            row = img[SIZE - 1 - s]
            f.write(",".join(str(b) for b in row) + ",\n")
        f.write("};\n")
    if pgm:
        with open(pgm, "wb") as f:
            f.write(b"P5 600 600 255\n")
            for s in range(SIZE):
                f.write(bytes(img[SIZE - 1 - s]))


if __name__ == "__main__":
    main()
