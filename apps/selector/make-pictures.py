#!/usr/bin/env python3
"""Draws the ROM selector's four pictures into the folder given as argument.

"font.png": one row of 8 x 8 cells, the glyph strip in the selector's order
(index 1-2 parentheses, 4-7 , - . /, 8-17 digits, 18-19 : ;, 20-45 A-Z,
46-51 > ! ? [ ] <), on the colour key (255, 81, 247).
"arrow.png": the 20 x 24 selection arrow on the colour key (255, 82, 249);
its tip lies 12 pixels down, level with the middle of a text row.
"background.png" and "zaleo-splash.png": 320 x 240 list background and
splash. Run by CMake at build time.
"""

import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "pixgen"))
import pixgen  # noqa: E402

FONT_KEY = (255, 81, 247)
ARROW_KEY = (255, 82, 249)

STRIP = {1: "(", 2: ")", 4: ",", 5: "-", 6: ".", 7: "/", 18: ":", 19: ";",
         46: ">", 47: "!", 48: "?", 49: "[", 50: "]", 51: "<"}
for i in range(10):
    STRIP[8 + i] = chr(ord("0") + i)
for i in range(26):
    STRIP[20 + i] = chr(ord("A") + i)


def make_font(path):
    strip = pixgen.Canvas(8 * 52, 8, FONT_KEY)
    for index, ch in STRIP.items():
        strip.glyph(ch, 8 * index + 2, 1, (30, 24, 70))
        strip.glyph(ch, 8 * index + 1, 0, (255, 255, 255))
    pixgen.write_png(path, strip)


def make_arrow(path):
    arrow = pixgen.Canvas(20, 24, ARROW_KEY)
    for x in range(2, 19):
        half = (x - 2) * 8 // 16
        for y in range(4 + half, 21 - half):
            edge = x in (2, 18) or y in (4 + half, 20 - half)
            arrow.put(x, y, (90, 40, 0) if edge else (255, 210, 40))
    pixgen.write_png(path, arrow)


def gradient(pic, top, bottom):
    for y in range(pic.height):
        pic.rect(0, y, pic.width, 1, pixgen.mix(top, bottom, y / (pic.height - 1)))


def centred(pic, text, y, colour, scale):
    pic.text(text, (pic.width - pic.text_width(text, scale)) // 2, y, colour, scale)


def make_background(path):
    pic = pixgen.Canvas(320, 240, (0, 0, 0))
    gradient(pic, (24, 30, 84), (70, 20, 90))
    centred(pic, "SELECT A GAME", 12, (255, 220, 120), 2)
    pic.rect(28, 34, 288, 164, (12, 14, 40))
    pic.frame(28, 34, 288, 164, (120, 130, 220))
    centred(pic, "D-PAD: CHOOSE   A: PLAY   SELECT: QUIT", 214, (200, 200, 240), 1)
    pixgen.write_png(path, pic)


def make_splash(path):
    pic = pixgen.Canvas(320, 240, (0, 0, 0))
    gradient(pic, (10, 10, 40), (90, 30, 110))
    centred(pic, "ZALEO", 62, (40, 10, 60), 8)
    centred(pic, "ZALEO", 58, (255, 200, 60), 8)
    centred(pic, "ROM SELECTOR", 150, (230, 230, 255), 2)
    centred(pic, "PICK A ROM, PRESS A", 180, (170, 170, 220), 1)
    pixgen.write_png(path, pic)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(out, exist_ok=True)
    make_font(os.path.join(out, "font.png"))
    make_arrow(os.path.join(out, "arrow.png"))
    make_background(os.path.join(out, "background.png"))
    make_splash(os.path.join(out, "zaleo-splash.png"))


if __name__ == "__main__":
    main()
