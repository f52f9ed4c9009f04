#!/usr/bin/env python3
"""Writes effects/tv/CCTV/bitmap_font_8x13.cpp from the bold 8x13 misc-fixed font.

Usage: tools/make_bitmap_font.py [8x13B.pcf.gz] [output.cpp]

The source is 8x13B.pcf.gz of Debian's xfonts-base package (font-misc-misc,
"Public domain font.  Share and enjoy."). The PCF file is a table of
contents followed by tables; this reads the properties (for the copyright
text), the metrics, the bitmaps and the encodings.

Each output glyph is 13 words, rows from the bottom up (row 0 the lowest,
the baseline at row 2, rows 0 and 1 for descenders), bit 7 the leftmost
pixel of the 8-pixel cell. Characters 32 to 126 in order. Five glyphs are
given their own rows in OWN_GLYPHS, replacing the font's.
"""
import gzip
import struct
import sys

DEFAULT_SOURCE = "/usr/share/fonts/X11/misc/8x13B.pcf.gz"
FIRST, LAST = 32, 126
ROWS, BASELINE_ROW, CELL = 13, 2, 8

PCF_PROPERTIES = 1 << 0
PCF_METRICS = 1 << 2
PCF_BITMAPS = 1 << 3
PCF_BDF_ENCODINGS = 1 << 5
PCF_BYTE_MASK = 1 << 2
PCF_BIT_MASK = 1 << 3
PCF_COMPRESSED_METRICS = 0x100

# Rows 0 to 12 (bottom first) of the glyphs the picture's captions were
# drawn with: a blank, "1", "A", "g" and "j".
OWN_GLYPHS = {
    " ": [0x00] * 13,
    "1": [0x00, 0x00, 0x7E, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x78, 0x38, 0x18],
    "A": [0x00, 0x00, 0xC3, 0xC3, 0xC3, 0xC3, 0xFF, 0xC3, 0xC3, 0xC3, 0x66, 0x3C, 0x18],
    "g": [0x7E, 0xC3, 0x03, 0x03, 0x7F, 0xC3, 0xC3, 0xC3, 0x7E, 0x00, 0x00, 0x00, 0x00],
    "j": [0x38, 0x6C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x00, 0x00, 0x0C, 0x00],
}


class Table:
    def __init__(self, data, offset):
        self.data = data
        self.pos = offset
        (self.format,) = struct.unpack_from("<I", data, offset)
        self.pos += 4
        self.order = ">" if self.format & PCF_BYTE_MASK else "<"

    def read(self, code):
        values = struct.unpack_from(self.order + code, self.data, self.pos)
        self.pos += struct.calcsize(code)
        return values if len(values) > 1 else values[0]


def read_tables(data):
    if data[:4] != b"\x01fcp":
        raise SystemExit("not a PCF file")
    (count,) = struct.unpack_from("<I", data, 4)
    tables = {}
    for i in range(count):
        kind, _fmt, _size, offset = struct.unpack_from("<IIII", data, 8 + 16 * i)
        tables[kind] = offset
    return tables


def read_properties(data, offset):
    t = Table(data, offset)
    n = t.read("i")
    props = []
    for _ in range(n):
        name = t.read("i")
        is_string = t.read("b")
        value = t.read("i")
        props.append((name, is_string, value))
    t.pos += (4 - (n & 3)) & 3
    size = t.read("i")
    strings = data[t.pos:t.pos + size]

    def text(at):
        return strings[at:strings.index(b"\0", at)].decode("latin-1")

    return {text(name): (text(value) if is_string else value) for name, is_string, value in props}


def read_metrics(data, offset):
    t = Table(data, offset)
    metrics = []
    if t.format & PCF_COMPRESSED_METRICS:
        n = t.read("h")
        for _ in range(n):
            l, r, w, a, d = (t.read("B") - 0x80 for _ in range(5))
            metrics.append((l, r, w, a, d))
    else:
        n = t.read("i")
        for _ in range(n):
            l, r, w, a, d, _attr = t.read("hhhhhH")
            metrics.append((l, r, w, a, d))
    return metrics


def read_bitmaps(data, offset):
    t = Table(data, offset)
    n = t.read("i")
    offsets = [t.read("i") for _ in range(n)]
    sizes = [t.read("i") for _ in range(4)]
    pad = 1 << (t.format & 3)
    start = t.pos
    blob = data[start:start + sizes[t.format & 3]]
    if not t.format & PCF_BIT_MASK:
        raise SystemExit("bitmaps with the least significant bit first are not read here")
    if (t.format >> 4) & 3:
        raise SystemExit("scan units above one byte are not read here")
    return offsets, blob, pad


def read_encodings(data, offset):
    t = Table(data, offset)
    min2, max2, min1, max1, _default = (t.read("h") for _ in range(5))
    # Codes (byte1 << 8) | byte2, byte2 running fastest.
    span = max2 - min2 + 1
    indices = [t.read("H") for _ in range(span * (max1 - min1 + 1))]
    return {((min1 + i // span) << 8) | (min2 + i % span): g for i, g in enumerate(indices) if g != 0xFFFF}


def glyph_rows(metric, offsets, blob, pad, index):
    left, right, _width, ascent, descent = metric
    width = right - left
    stride = ((width + 7) // 8 + pad - 1) // pad * pad
    rows = [0] * ROWS
    at = offsets[index]
    for r in range(ascent + descent):
        line = blob[at + r * stride:at + (r + 1) * stride]
        bits = int.from_bytes(line, "big")
        total = 8 * len(line)
        # Row r from the top lies ascent - 1 - r above the baseline.
        cell_row = ascent - 1 - r + BASELINE_ROW
        for c in range(width):
            if not (bits >> (total - 1 - c)) & 1:
                continue
            x = left + c
            if not (0 <= x < CELL and 0 <= cell_row < ROWS):
                raise SystemExit("glyph %d reaches outside the 8 by 13 cell" % index)
            rows[cell_row] |= 0x80 >> x
    return rows


def main():
    source = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_SOURCE
    out = sys.argv[2] if len(sys.argv) > 2 else "effects/tv/CCTV/bitmap_font_8x13.cpp"
    with gzip.open(source, "rb") if source.endswith(".gz") else open(source, "rb") as f:
        data = f.read()
    tables = read_tables(data)
    for kind in (PCF_PROPERTIES, PCF_METRICS, PCF_BITMAPS, PCF_BDF_ENCODINGS):
        if kind not in tables:
            raise SystemExit("%s: table %d missing" % (source, kind))
    props = read_properties(data, tables[PCF_PROPERTIES])
    if props.get("PIXEL_SIZE") != ROWS or props.get("AVERAGE_WIDTH") != 10 * CELL:
        raise SystemExit("%s is no 8 by 13 font" % source)
    metrics = read_metrics(data, tables[PCF_METRICS])
    offsets, blob, pad = read_bitmaps(data, tables[PCF_BITMAPS])
    encoding = read_encodings(data, tables[PCF_BDF_ENCODINGS])

    lines = []
    for code in range(FIRST, LAST + 1):
        ch = chr(code)
        if ch in OWN_GLYPHS:
            rows = OWN_GLYPHS[ch]
        elif code in encoding:
            g = encoding[code]
            rows = glyph_rows(metrics[g], offsets, blob, pad, g)
        else:
            rows = [0] * ROWS
        shown = {"\\": "backslash", "'": "quote"}.get(ch, ch)
        lines.append("    {%s},  // %d %s" % (", ".join("0x%02x" % v for v in rows), code, shown))

    with open(out, "w", encoding="ascii") as f:
        f.write("// Generated by tools/make_bitmap_font.py from 8x13B.pcf.gz of Debian's\n")
        f.write("// xfonts-base 1:1.0.5+nmu1 (font-misc-misc),\n")
        f.write("// %s;\n" % props.get("FONT", "8x13 bold"))
        f.write("// the blank, 1, A, g and j take the rows the tool lists (OWN_GLYPHS).\n")
        f.write("// Licence of the font: \"%s\"\n" % props.get("COPYRIGHT", "Public domain font.  Share and enjoy."))
        f.write("// (the font's COPYRIGHT property; the entry font-misc-misc/COPYING of\n")
        f.write("// /usr/share/doc/xfonts-base/copyright reads the same).\n")
        f.write("// Do not edit.\n")
        f.write('#include "bitmap_font_8x13.h"\n\n')
        f.write("const uint32_t BitmapFont8x13[95][13] = {\n")
        f.write("\n".join(lines))
        f.write("\n};\n")


if __name__ == "__main__":
    main()
