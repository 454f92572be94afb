#!/usr/bin/env python3
"""Draws the calculator's two pictures into the folder given as argument.

"calc.bmp": the keypad, 320 x 240, keys centred at column x 30 + 85 and
row x 27 + 113, with the display window the program writes into (its text
ends at x 220, y 40; the memory mark stands at 95, 32).
"font10x16.bmp": 16 x 16 cells of 10 x 16 pixels, one per byte value, dark
ink on a white background that the program takes as the colour key.
Run by CMake at build time.
"""

import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "pixgen"))
import pixgen  # noqa: E402

WHITE = (255, 255, 255)
INK = (20, 28, 22)

KEYS = [
    ["HMS", "M+", "M-", "MR", "MC", "GT"],
    ["AC", "7", "8", "9", "%", "SQ"],
    ["+-", "4", "5", "6", "*", "/"],
    [">", "1", "2", "3", "+", "-"],
    ["C", "0", "00", ".", None, "="],
]


def make_font(path):
    font = pixgen.Canvas(160, 256, WHITE)
    # Five glyph columns stretched to 2-1-2-1-2 pixels and each row doubled:
    # 8 x 16 pixels of ink with one blank column on either side.
    for code in range(32, 127):
        x = 10 * (code % 16) + 1
        y = 16 * (code // 16)
        font.glyph(chr(code), x, y, INK, (2, 1, 2, 1, 2), 2)
    pixgen.write_bmp(path, font)


def key_colours(label):
    if label.isdigit() or label == ".":
        return (214, 214, 218), (30, 30, 36)
    if label in ("AC", "C"):
        return (196, 62, 52), WHITE
    if label in ("+", "-", "*", "/", "=", "%"):
        return (232, 142, 40), WHITE
    return (92, 96, 108), WHITE


def draw_key(pic, label, cx, top, bottom):
    face, text = key_colours(label)
    x = cx - 13
    pic.rounded_rect(x, top + 1, 26, bottom - top, 4, (28, 28, 32))
    pic.rounded_rect(x, top, 26, bottom - top, 4, face)
    w = pic.text_width(label)
    cy = (top + bottom) // 2
    pic.text(label, cx - w // 2, cy - 4, text)


def make_keypad(path):
    pic = pixgen.Canvas(320, 240, (16, 16, 20))
    pic.rounded_rect(58, 4, 204, 232, 10, (70, 72, 82))
    pic.rounded_rect(60, 6, 200, 228, 9, (54, 56, 64))
    # Display window: 13 characters fit between x 90 and 220.
    pic.rect(76, 24, 156, 40, (30, 32, 36))
    for y in range(26, 62):
        pic.rect(78, y, 152, 1, pixgen.mix((176, 192, 158), (150, 168, 134), (y - 26) / 36))
    pic.text("ORVO", 78, 74, (190, 190, 200))
    w = pic.text_width("SOLAR 12")
    pic.rect(230 - w - 6, 70, w + 8, 14, (40, 30, 26))
    pic.text("SOLAR 12", 230 - w - 2, 73, (200, 170, 120))
    for row, labels in enumerate(KEYS):
        for col, label in enumerate(labels):
            if label is None:
                continue
            cx = col * 30 + 85
            cy = row * 27 + 113
            if label == "+" and row == 3:
                # One tall key over the two "+" positions of rows 3 and 4.
                draw_key(pic, label, cx, cy - 11, (4 * 27 + 113) + 12)
            else:
                draw_key(pic, label, cx, cy - 11, cy + 12)
    pixgen.write_bmp(path, pic)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(out, exist_ok=True)
    make_keypad(os.path.join(out, "calc.bmp"))
    make_font(os.path.join(out, "font10x16.bmp"))


if __name__ == "__main__":
    main()
