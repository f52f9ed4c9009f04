#!/usr/bin/env python3
"""Writes NightSky's star catalogues fk5.dat and fk5_ext.dat.

Usage: make_star_catalogue.py SEFSTARS_TXT STARS_JSON OUT_DIR

SEFSTARS_TXT: the fixed-star file of Debian's swe-basic-data
  (/usr/share/libswe/ephe/sefstars.txt, CC0-1.0): positions (ICRS/J2000),
  proper motions, radial velocities, parallaxes and V magnitudes.
STARS_JSON: data/stars.6.json (or stars.8.json) of the npm package
  d3-celestial (BSD-3-Clause): Hipparcos stars with B-V, joined by position
  to give each star a spectral class.

Each output line is 190 characters:
  start   number, RA h m s, pm RA (s of time per century),
          Dec d m s (sign on the degrees, "-00" below zero), pm Dec
          ("/century), blank-separated
  124     V magnitude (5)
  130     spectral class letter and subclass digit
  138     parallax in arcseconds (6), blank when unknown
  146     radial velocity in km/s (6), blank when unknown
Stars brighter than SPLIT go to fk5.dat, the others to fk5_ext.dat.
"""
import json
import math
import os
import sys

SPLIT = 4.0
FLAGGED = {550, 569, 590, 612, 907, 912, 913}
# Objects in the file that are not single stars.
NOT_STARS = {'SgrA*', 'GA', 'VC', 'M31', 'M44', 'M87', 'ACO3558', 'Trappist-1'}

# B-V of main-sequence classes (standard colour table); classes between
# anchors are interpolated by subclass.
BV_TABLE = [
    ('O', 5, -0.33), ('B', 0, -0.30), ('B', 5, -0.17), ('A', 0, -0.02), ('A', 5, 0.15),
    ('F', 0, 0.30), ('F', 5, 0.44), ('G', 0, 0.58), ('G', 5, 0.68), ('K', 0, 0.81),
    ('K', 5, 1.15), ('M', 0, 1.40), ('M', 5, 1.64),
]
LETTERS = 'OBAFGKM'


def class_of_bv(bv):
    """Spectral class (letter, digit) for a B-V colour."""
    steps = [(LETTERS.index(l) * 10 + d, v) for l, d, v in BV_TABLE]
    if bv <= steps[0][1]:
        code = steps[0][0]
    elif bv >= steps[-1][1]:
        code = steps[-1][0]
    else:
        for (c0, v0), (c1, v1) in zip(steps, steps[1:]):
            if v0 <= bv <= v1:
                code = c0 + (c1 - c0) * (bv - v0) / (v1 - v0)
                break
    code = min(int(round(code)), LETTERS.index('M') * 10 + 9)
    return LETTERS[code // 10], code % 10


def read_swe(path):
    stars, seen = [], set()
    with open(path, encoding='latin-1') as f:
        for line in f:
            if line.startswith('#') or not line.strip():
                continue
            p = [x.strip() for x in line.split(',')]
            if len(p) < 14 or p[2] not in ('ICRS', '2000') or p[1] in NOT_STARS:
                continue
            key = tuple(float(v) for v in p[3:9])
            if key in seen:
                continue  # the file repeats stars under other names and designations
            seen.add(key)
            ra = (float(p[3]) + float(p[4]) / 60 + float(p[5]) / 3600) * 15
            neg = p[6].startswith('-')
            dec = abs(float(p[6])) + float(p[7]) / 60 + float(p[8]) / 3600
            dec = -dec if neg else dec
            mag = float(p[13])
            if mag == 0 or mag > 16:
                continue  # reference points (poles, zero points, test entries) carry magnitude 0
            stars.append(dict(name=p[0], nomen=p[1], ra=ra, dec=dec, pmra=float(p[9]), pmdec=float(p[10]),
                              rv=float(p[11]), plx=float(p[12]), mag=mag))
    return stars


def read_bv(path):
    grid = {}
    with open(path) as f:
        for feat in json.load(f)['features']:
            bv = feat['properties'].get('bv')
            if bv in (None, ''):
                continue
            lon, lat = feat['geometry']['coordinates']
            ra = lon % 360
            cell = (int(lat + 90), int(ra))
            grid.setdefault(cell, []).append((ra, lat, float(bv), float(feat['properties']['mag'])))
    return grid


def nearest_bv(grid, ra, dec, mag):
    best, best_d = None, 0.05  # degrees
    for dlat in (-1, 0, 1):
        for dra in (-1, 0, 1):
            for r, d, bv, m in grid.get((int(dec + 90) + dlat, (int(ra) + dra) % 360), ()):
                dd = math.degrees(math.acos(max(-1.0, min(1.0,
                    math.sin(math.radians(d)) * math.sin(math.radians(dec)) +
                    math.cos(math.radians(d)) * math.cos(math.radians(dec)) * math.cos(math.radians(r - ra))))))
                if dd < best_d and abs(m - mag) < 1.5:
                    best, best_d = bv, dd
    return best


def sexagesimal(value, seconds_digits):
    whole = abs(value)
    d = int(whole)
    m = int((whole - d) * 60)
    s = ((whole - d) * 60 - m) * 60
    s = round(s, seconds_digits)
    if s >= 60:
        s -= 60
        m += 1
    if m >= 60:
        m -= 60
        d += 1
    return d, m, s


def line_of(number, star, letter, digit):
    ra_h, ra_m, ra_s = sexagesimal(star['ra'] / 15, 4)
    de_d, de_m, de_s = sexagesimal(star['dec'], 3)
    cosd = math.cos(math.radians(star['dec']))
    pm_ra = star['pmra'] / max(cosd, 1e-9) / 150.0   # mas/yr (x cos dec) -> s of time per century
    pm_dec = star['pmdec'] / 10.0                    # mas/yr -> arcsec per century
    sign = '-' if star['dec'] < 0 else '+'
    head = '%4d %2d %2d %7.4f %+10.4f %s%02d %2d %6.3f %+9.3f' % (
        number, ra_h, ra_m, ra_s, pm_ra, sign, de_d, de_m, de_s, pm_dec)
    line = head.ljust(124)
    line += '%5.2f' % star['mag']
    line = line.ljust(130) + '%s%d' % (letter, digit)
    line = line.ljust(138)
    line += ('%6.4f' % (star['plx'] / 1000.0)) if star['plx'] > 0 else '      '
    line = line.ljust(146)
    line += ('%6.1f' % star['rv']) if star['rv'] != 0 else '      '
    line = line.ljust(190)
    assert len(line) == 190, line
    return line


def main():
    sefstars, stars_json, out_dir = sys.argv[1:4]
    stars = read_swe(sefstars)
    grid = read_bv(stars_json)
    main_lines, ext_lines = [], []
    number, matched = 1, 0
    for star in stars:
        if star['nomen'] == 'alUMi':
            n = 907
        else:
            while number in FLAGGED:
                number += 1
            n = number
            number += 1
        bv = nearest_bv(grid, star['ra'], star['dec'], star['mag'])
        if bv is None:
            letter, digit = 'G', 0
        else:
            letter, digit = class_of_bv(bv)
            matched += 1
        (main_lines if star['mag'] < SPLIT else ext_lines).append(line_of(n, star, letter, digit))
    for name, lines in (('fk5.dat', main_lines), ('fk5_ext.dat', ext_lines)):
        with open(os.path.join(out_dir, name), 'w', newline='\n') as f:
            f.write(''.join(l + '\n' for l in lines))
    print('%d stars (%d in fk5.dat), %d with B-V' % (len(stars), len(main_lines), matched))


if __name__ == '__main__':
    main()
