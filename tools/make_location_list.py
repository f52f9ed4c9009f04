#!/usr/bin/env python3
"""Writes NightSky's observer list location.dat from the time-zone database.

Usage: make_location_list.py ZONE1970_TAB OUT_FILE

ZONE1970_TAB: zone1970.tab of the tz database (Debian's tzdata,
/usr/share/zoneinfo/zone1970.tab, public domain). Each zone gives one line:
  latitude longitude ut_offset CC:City
latitude and longitude in degrees (north and east positive); ut_offset is
the number of hours added to local standard time to give universal time
(New York +5); CC is the zone's first country code, GB written as UK;
City is the last part of the zone name with '_' as blanks. The standard
offsets are those of the tz data on this machine (zoneinfo): the smaller of
the January and July offsets.
"""
import datetime
import sys
import zoneinfo


def degrees(text):
    sign = -1 if text[0] == '-' else 1
    digits = text[1:]
    if len(digits) in (4, 5):      # DDMM / DDDMM
        d, m, s = digits[:-2], digits[-2:], '0'
    else:                          # DDMMSS / DDDMMSS
        d, m, s = digits[:-4], digits[-4:-2], digits[-2:]
    return sign * (int(d) + int(m) / 60 + int(s) / 3600)


def split_coordinates(text):
    for i in range(1, len(text)):
        if text[i] in '+-':
            return degrees(text[:i]), degrees(text[i:])
    raise ValueError(text)


def standard_offset_hours(zone):
    # Daylight saving moves clocks ahead, so standard time is the smaller of
    # the January and July offsets in either hemisphere.
    tz = zoneinfo.ZoneInfo(zone)
    year = datetime.date.today().year
    east = min(datetime.datetime(year, month, 15, 12, tzinfo=tz).utcoffset() for month in (1, 7))
    return -east.total_seconds() / 3600 + 0.0


def main():
    src, out = sys.argv[1:3]
    lines = []
    with open(src) as f:
        for row in f:
            if row.startswith('#') or not row.strip():
                continue
            cols = row.rstrip('\n').split('\t')
            codes, coords, zone = cols[0], cols[1], cols[2]
            lat, lon = split_coordinates(coords)
            cc = codes.split(',')[0]
            cc = 'UK' if cc == 'GB' else cc
            city = zone.split('/')[-1].replace('_', ' ')
            lines.append('%.4f %.4f %.2f %s:%s\n' % (lat, lon, standard_offset_hours(zone), cc, city))
    # London first: the panel's default text finds it before any namesake.
    lines.sort(key=lambda l: 0 if l.endswith(' UK:London\n') else 1)
    with open(out, 'w', newline='\n') as f:
        f.writelines(lines)
    print('%d locations' % len(lines))


if __name__ == '__main__':
    main()
