#!/usr/bin/env python3
"""Draws the starter gauge's art: face.png, the dial, and needle.png, the
needle that turns over it. Python 3 alone; the same bytes every run.

    draw_art.py OUTDIR

The dial's marks stand where the starter's scale table puts the needle:
value 0 at 225 degrees clockwise from 12 o'clock, the full scale at 135,
a mark every tenth between, and a red mark at 180 (6 o'clock) where the
needle parks. Every pixel is fully opaque or fully transparent, and no
opaque pixel is pure black: the host leaves pure black undrawn in an
overlay, and a transparent pixel becomes pure black.
"""
import math
import os
import struct
import sys
import zlib

FACE_SIZE = 240
CENTRE = FACE_SIZE // 2  # the needle's pivot on the face
RING_OUTER, RING_INNER = 116, 112
TICK_OUTER, MAJOR_INNER, MINOR_INNER = 108, 88, 98
TICK_HALF_WIDTH = 2.0  # pixels either side of a mark's line
ZERO_ANGLE, FULL_ANGLE = 225.0, 135.0 + 360.0  # degrees clockwise from 12 o'clock
PARK_ANGLE = 180.0
TICKS = 10  # tenths of the scale

NEEDLE_LENGTH, NEEDLE_HEIGHT = 104, 21
PIVOT = 10  # the needle's pivot, (10, 10) in its bitmap
HUB_RADIUS = 9
SHAFT_HALF_WIDTH = 3  # at the hub; it narrows to one pixel at the tip

BEZEL = (70, 76, 88, 255)
FACE = (28, 31, 38, 255)
RING = (150, 156, 168, 255)
MAJOR = (240, 240, 240, 255)
MINOR = (160, 164, 172, 255)
PARK = (210, 50, 40, 255)
NEEDLE = (255, 150, 20, 255)
HUB = (200, 200, 205, 255)
CLEAR = (0, 0, 0, 0)


def png(width, height, pixel):
    """The PNG bytes of an 8-bit RGBA image whose pixel (x, y) is pixel(x, y)."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # no filter
        for x in range(width):
            rows.extend(pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8 bits, RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9))
            + chunk(b"IEND", b""))


def near_mark(x, y, angle, inner, outer):
    """Whether (x, y) lies on the mark at `angle` between radii inner and outer."""
    dx, dy = x + 0.5 - CENTRE, y + 0.5 - CENTRE
    along_x, along_y = math.sin(math.radians(angle)), -math.cos(math.radians(angle))
    along = dx * along_x + dy * along_y
    across = abs(dx * along_y - dy * along_x)
    return inner <= along <= outer and across <= TICK_HALF_WIDTH


def face(x, y):
    r = math.hypot(x + 0.5 - CENTRE, y + 0.5 - CENTRE)
    if r > RING_OUTER:
        return BEZEL
    if r > RING_INNER:
        return RING
    for k in range(TICKS + 1):
        angle = ZERO_ANGLE + (FULL_ANGLE - ZERO_ANGLE) * k / TICKS
        if near_mark(x, y, angle, MAJOR_INNER if k % 5 == 0 else MINOR_INNER, TICK_OUTER):
            return MAJOR if k % 5 == 0 else MINOR
    if near_mark(x, y, PARK_ANGLE, MAJOR_INNER, TICK_OUTER):
        return PARK
    return FACE


def needle(x, y):
    dx, dy = x - PIVOT, y - PIVOT
    if dx * dx + dy * dy <= HUB_RADIUS * HUB_RADIUS:
        return HUB
    if dx > 0:
        half = SHAFT_HALF_WIDTH * (NEEDLE_LENGTH - 1 - x) / (NEEDLE_LENGTH - 1 - PIVOT)
        if abs(dy) <= half + 0.5:
            return NEEDLE
    return CLEAR


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: draw_art.py OUTDIR")
    os.makedirs(sys.argv[1], exist_ok=True)
    for name, data in (("face.png", png(FACE_SIZE, FACE_SIZE, face)),
                       ("needle.png", png(NEEDLE_LENGTH, NEEDLE_HEIGHT, needle))):
        with open(os.path.join(sys.argv[1], name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
