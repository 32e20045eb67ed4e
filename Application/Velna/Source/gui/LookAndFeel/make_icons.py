#!/usr/bin/python3
"""Draws the recording application's twenty toolbar icons and writes them as PNG data in a
C++ source file: 28 x 28 pixels on the button colour with light grey glyphs (the record icons
red), the two fade icons 14 x 14. Usage: make_icons.py <output.cpp>"""
import struct
import sys
import zlib

BUTTON = (0x23, 0x23, 0x23, 0xFF)
GLYPH = (0xD0, 0xD0, 0xD0, 0xFF)
RED = (0xE0, 0x30, 0x30, 0xFF)


def png(width, height, pixels):
    raw = b"".join(b"\x00" + bytes(c for p in pixels[y * width:(y + 1) * width] for c in p) for y in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def inside_polygon(x, y, poly):
    hit = False
    j = len(poly) - 1
    for i in range(len(poly)):
        xi, yi = poly[i]
        xj, yj = poly[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            hit = not hit
        j = i
    return hit


def rect(x0, y0, x1, y1):
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


def draw(size, shapes, colour=GLYPH):
    pixels = []
    for y in range(size):
        for x in range(size):
            cx, cy = x + 0.5, y + 0.5
            on = False
            for kind, data in shapes:
                if kind == "poly" and inside_polygon(cx, cy, data):
                    on = True
                elif kind == "circle":
                    ox, oy, r = data
                    on = on or (cx - ox) ** 2 + (cy - oy) ** 2 <= r * r
            pixels.append(colour if on else BUTTON)
    return png(size, size, pixels)


P = lambda pts: ("poly", pts)
R = lambda *a: ("poly", rect(*a))
ICONS = [
    ("start_png", 28, [P([(9, 7), (21, 14), (9, 21)])], GLYPH),
    ("rec_png", 28, [("circle", (14, 14, 7))], RED),
    ("recstop_png", 28, [R(8, 8, 20, 20)], RED),
    ("playstop_png", 28, [R(8, 8, 20, 20)], GLYPH),
    ("pause_png", 28, [R(8, 7, 12, 21), R(16, 7, 20, 21)], GLYPH),
    ("ff_png", 28, [P([(5, 8), (14, 14), (5, 20)]), P([(14, 8), (23, 14), (14, 20)])], GLYPH),
    ("rew_png", 28, [P([(23, 8), (14, 14), (23, 20)]), P([(14, 8), (5, 14), (14, 20)])], GLYPH),
    ("toend_png", 28, [P([(7, 8), (17, 14), (7, 20)]), R(18, 8, 21, 20)], GLYPH),
    ("totop_png", 28, [R(7, 8, 10, 20), P([(21, 8), (11, 14), (21, 20)])], GLYPH),
    ("expand_png", 28, [P([(4, 14), (9, 9), (9, 19)]), P([(24, 14), (19, 9), (19, 19)]), R(9, 13, 19, 15)], GLYPH),
    ("shrink_png", 28, [P([(13, 14), (8, 9), (8, 19)]), P([(15, 14), (20, 9), (20, 19)]), R(3, 13, 8, 15), R(20, 13, 25, 15)], GLYPH),
    ("whole_png", 28, [R(5, 7, 7, 21), R(21, 7, 23, 21), R(7, 13, 21, 15)], GLYPH),
    ("vexpand_png", 28, [P([(14, 4), (9, 9), (19, 9)]), P([(14, 24), (9, 19), (19, 19)]), R(13, 9, 15, 19)], GLYPH),
    ("vshrink_png", 28, [P([(14, 13), (9, 8), (19, 8)]), P([(14, 15), (9, 20), (19, 20)]), R(13, 3, 15, 8), R(13, 20, 15, 25)], GLYPH),
    ("split_png", 28, [R(13, 5, 15, 23), P([(11, 14), (6, 10), (6, 18)]), P([(17, 14), (22, 10), (22, 18)])], GLYPH),
    ("join_png", 28, [R(13, 5, 15, 23), P([(6, 14), (11, 10), (11, 18)]), P([(22, 14), (17, 10), (17, 18)])], GLYPH),
    ("undo_png", 28, [P([(5, 12), (11, 6), (11, 18)]), R(11, 10, 21, 14), R(19, 10, 23, 22)], GLYPH),
    ("redo_png", 28, [P([(23, 12), (17, 6), (17, 18)]), R(7, 10, 17, 14), R(5, 10, 9, 22)], GLYPH),
    ("fadein_png", 14, [P([(1, 13), (13, 1), (13, 13)])], GLYPH),
    ("fadeout_png", 14, [P([(1, 1), (13, 13), (1, 13)])], GLYPH),
]


def main():
    out = ["// Written by make_icons.py at build time: the toolbar icons as PNG data.",
           "#include <cstddef>", "", "namespace Velna::IconData {", ""]
    names = []
    for name, size, shapes, colour in ICONS:
        data = draw(size, shapes, colour)
        out.append("extern const unsigned char %s[%d] = {" % (name, len(data)))
        for i in range(0, len(data), 20):
            out.append("    " + ", ".join(str(b) for b in data[i:i + 20]) + ",")
        out.append("};")
        names.append(name)
    out.append("extern const unsigned char* const kIcons[%d] = {%s};" % (len(names), ", ".join(names)))
    out.append("extern const size_t kIconSizes[%d] = {%s};" % (len(names), ", ".join("sizeof(%s)" % n for n in names)))
    out.append("")
    out.append("}  // namespace Velna::IconData")
    with open(sys.argv[1], "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
