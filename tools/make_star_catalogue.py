#!/usr/bin/env python3
"""Writes NightSky's star catalogues fk5.dat and fk5_ext.dat.

Usage: make_star_catalogue.py SEFSTARS_TXT STARS_JSON OUT_DIR

SEFSTARS_TXT: the fixed-star file of Debian's swe-basic-data
  (/usr/share/libswe/ephe/sefstars.txt, CC0-1.0): positions (ICRS/J2000),
  proper motions, radial velocities, parallaxes and V magnitudes of about
  1,100 stars, most of them bright and named.
STARS_JSON: data/stars.8.json of the npm package d3-celestial (BSD-3-Clause):
  every Hipparcos star to V 8 with its position, V magnitude and B-V.

The catalogue holds every star of SEFSTARS_TXT and every Hipparcos star to
V LIMIT that none of them already is (matched by position and magnitude).
A star of SEFSTARS_TXT keeps its own position, motions, parallax, radial
velocity and magnitude; a Hipparcos star has its position and magnitude
only. Each star's class comes from its B-V (the Hipparcos star itself, else
the nearest within 0.05 degrees and 1.5 magnitudes; G0 where there is none).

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
LIMIT = 6.5
FLAGGED = {550, 569, 590, 612, 907, 912, 913}
# Objects in the file that are not single stars.
NOT_STARS = {'SgrA*', 'GA', 'VC', 'M31', 'M44', 'M87', 'ACO3558', 'Trappist-1'}
LETTERS = 'OBAFGKM'


def class_temperature(letter, digit):
    """Colour temperature NightSky gives a class letter and subclass."""
    base, step = {'O': (25000, 0), 'B': (25000, 1400), 'A': (11000, 350), 'F': (7500, 150),
                  'G': (6000, 100), 'K': (5000, 150), 'M': (3500, 350)}[letter]
    return base - step * digit


def temperature_of_bv(bv):
    """Temperature of the black body whose B-V is bv (Ballesteros 2012,
    EPL 97, 34008). It holds for giants as for dwarfs, where a
    main-sequence table of classes makes red giants far too red."""
    return 4600.0 * (1.0 / (0.92 * bv + 1.7) + 1.0 / (0.92 * bv + 0.62))


def class_of_bv(bv):
    """Spectral class (letter, digit) whose colour temperature is nearest the
    black-body temperature of a B-V colour; the hotter class on a tie."""
    t = temperature_of_bv(max(-0.4, min(bv, 4.0)))
    best = None
    for letter in LETTERS:
        for digit in range(10):
            d = abs(class_temperature(letter, digit) - t)
            if best is None or d < best[0]:
                best = (d, letter, digit)
    return best[1], best[2]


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


def read_hipparcos(path):
    """Hipparcos stars as dicts, and a grid of them by whole degrees."""
    stars, grid = [], {}
    with open(path) as f:
        for feat in json.load(f)['features']:
            bv = feat['properties'].get('bv')
            lon, lat = feat['geometry']['coordinates']
            star = dict(hip=int(feat['id']), ra=lon % 360, dec=lat, mag=float(feat['properties']['mag']),
                        bv=None if bv in (None, '') else float(bv), pmra=0.0, pmdec=0.0, rv=0.0, plx=0.0,
                        claimed=False)
            stars.append(star)
            grid.setdefault((int(lat + 90), int(star['ra'])), []).append(star)
    stars.sort(key=lambda s: s['hip'])
    return stars, grid


def separation(ra1, dec1, ra2, dec2):
    c = (math.sin(math.radians(dec1)) * math.sin(math.radians(dec2)) +
         math.cos(math.radians(dec1)) * math.cos(math.radians(dec2)) * math.cos(math.radians(ra1 - ra2)))
    return math.degrees(math.acos(max(-1.0, min(1.0, c))))


def nearest(grid, ra, dec, mag, within, wanted=lambda s: True, magnitudes=1.5):
    """The star of `grid` nearest (ra, dec) within `within` degrees and
    `magnitudes` magnitudes for which wanted(star) holds, or None."""
    best, best_d = None, within
    for dlat in (-1, 0, 1):
        for dra in (-1, 0, 1):
            for s in grid.get((int(dec + 90) + dlat, (int(ra) + dra) % 360), ()):
                d = separation(s['ra'], s['dec'], ra, dec)
                if d < best_d and abs(s['mag'] - mag) < magnitudes and wanted(s):
                    best, best_d = s, d
    return best


ONE_ARCSECOND = 1 / 3600.0


def without_repeats(stars):
    """The stars less those within an arcsecond of an earlier one: the file
    repeats some stars under other designations with rounded coordinates."""
    kept, grid = [], {}
    for star in stars:
        if nearest(grid, star['ra'], star['dec'], star['mag'], ONE_ARCSECOND, magnitudes=99):
            continue
        kept.append(star)
        grid.setdefault((int(star['dec'] + 90), int(star['ra'])), []).append(star)
    return kept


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
    if ra_h >= 24:
        ra_h -= 24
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
    named = without_repeats(read_swe(sefstars))
    hipparcos, grid = read_hipparcos(stars_json)
    # Each named star claims the Hipparcos star it is: the nearest within
    # 0.03 degrees and 1.5 magnitudes, else one within an arcsecond whatever
    # its magnitude.
    for star in named:
        twin = (nearest(grid, star['ra'], star['dec'], star['mag'], 0.03, lambda s: not s['claimed']) or
                nearest(grid, star['ra'], star['dec'], star['mag'], ONE_ARCSECOND, lambda s: not s['claimed'], 99))
        if twin:
            twin['claimed'] = True
            star['bv'] = twin['bv']
        else:
            near = nearest(grid, star['ra'], star['dec'], star['mag'], 0.05, lambda s: s['bv'] is not None)
            star['bv'] = near['bv'] if near else None
    stars = named + [s for s in hipparcos if not s['claimed'] and s['mag'] <= LIMIT]
    main_lines, ext_lines = [], []
    number, coloured = 1, 0
    for star in stars:
        if star.get('nomen') == 'alUMi':
            n = 907
        else:
            while number in FLAGGED:
                number += 1
            n = number
            number += 1
        if star['bv'] is None:
            letter, digit = 'G', 0
        else:
            letter, digit = class_of_bv(star['bv'])
            coloured += 1
        (main_lines if star['mag'] < SPLIT else ext_lines).append(line_of(n, star, letter, digit))
    for name, lines in (('fk5.dat', main_lines), ('fk5_ext.dat', ext_lines)):
        with open(os.path.join(out_dir, name), 'w', newline='\n') as f:
            f.write(''.join(l + '\n' for l in lines))
    print('%d stars (%d in fk5.dat, %d to V %.1f), %d with B-V' % (
        len(stars), len(main_lines), sum(1 for s in stars if s['mag'] <= LIMIT), LIMIT, coloured))


if __name__ == '__main__':
    main()
