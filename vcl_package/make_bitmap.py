#!/usr/bin/env python3
"""Draws the palette bitmap of TPx3700 and writes it as TPX3700.bmp.

A 24 by 24 pixel, 16-colour Windows bitmap (BITMAPINFOHEADER, 4 bits a pixel,
rows bottom-up, each padded to 4 bytes): a door in its frame beside a card
reader with a card in its slot. The palette shows the bottom-left pixel's colour
as transparent, so that pixel is background.

Usage: make_bitmap.py [output]   (default: TPX3700.bmp beside this script)
"""
import os
import struct
import sys

WIDTH = 24
HEIGHT = 24

# The standard 16 colours, as (red, green, blue).
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]

# One letter a pixel, top row first.
INK = {
    ".": 7,   # background (silver)
    "k": 0,   # outlines, the slot
    "m": 1,   # the door's wood
    "g": 8,   # the door frame
    "n": 4,   # the reader's case
    "l": 10,  # the reader's green light
    "r": 9,   # the reader's red light
    "y": 11,  # the door knob
    "w": 15,  # the card
    "b": 12,  # the card's magnetic band
}

PICTURE = [
    "........................",
    ".gggggggggggg...........",
    ".gkkkkkkkkkkg...kkkkkk..",
    ".gkmmmmmmmmkg...kwbwwk..",
    ".gkmkkkkkkmkg...kwbwwk..",
    ".gkmkmmmmkmkg...kwbwwk..",
    ".gkmkmmmmkmkg.kkkwbwwkk.",
    ".gkmkmmmmkmkg.knkkkkknk.",
    ".gkmkkkkkkmkg.knnnnnnnk.",
    ".gkmmmmmmmmkg.knlnnnrnk.",
    ".gkmmmmmyymkg.knnnnnnnk.",
    ".gkmmmmmyymkg.kn.n.n.nk.",
    ".gkmmmmmmmmkg.knnnnnnnk.",
    ".gkmkkkkkkmkg.kn.n.n.nk.",
    ".gkmkmmmmkmkg.knnnnnnnk.",
    ".gkmkmmmmkmkg.kn.n.n.nk.",
    ".gkmkmmmmkmkg.knnnnnnnk.",
    ".gkmkmmmmkmkg.kkkkkkkkk.",
    ".gkmkmmmmkmkg...........",
    ".gkmkkkkkkmkg...........",
    ".gkmmmmmmmmkg...........",
    ".gkkkkkkkkkkg...........",
    ".gggggggggggg...........",
    "........................",
]


def pixel_rows():
    assert len(PICTURE) == HEIGHT
    for row in PICTURE:
        assert len(row) == WIDTH, row
        yield [INK[c] for c in row]


def bitmap():
    row_bytes = (WIDTH * 4 + 31) // 32 * 4
    pixels = bytearray()
    for row in reversed(list(pixel_rows())):  # bottom-up
        packed = bytearray()
        for i in range(0, WIDTH, 2):
            high = row[i]
            low = row[i + 1] if i + 1 < WIDTH else 0
            packed.append(high << 4 | low)
        packed.extend(b"\0" * (row_bytes - len(packed)))
        pixels += packed
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 4, 0, len(pixels),
                       2835, 2835, len(PALETTE), 0)
    offset = 14 + len(info) + len(palette)
    head = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    return head + info + palette + bytes(pixels)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "TPX3700.bmp")
    with open(out, "wb") as f:
        f.write(bitmap())


if __name__ == "__main__":
    main()
