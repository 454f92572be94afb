"""Picture helpers for the generators of the stand-alone programs' files.

Owns a small RGB canvas, PNG and BMP writers (standard library only) and a
5 x 8 pixel font drawn for these programs. Imported by
apps/calculator/make-pictures.py and apps/selector/make-pictures.py, which
CMake runs at build time; nothing here runs on the console.
"""

import struct
import zlib

# One glyph per printable ASCII character: eight rows of five pixels, '#' set.
# Capitals and digits use rows 0-6; row 7 holds descenders.
GLYPHS = {
    ' ': "..... ..... ..... ..... ..... ..... ..... .....",
    '!': "..#.. ..#.. ..#.. ..#.. ..#.. ..... ..#.. .....",
    '"': ".#.#. .#.#. ..... ..... ..... ..... ..... .....",
    '#': ".#.#. .#.#. ##### .#.#. ##### .#.#. .#.#. .....",
    '$': "..#.. .#### #.#.. .###. ..#.# ####. ..#.. .....",
    '%': "##... ##..# ...#. ..#.. .#... #..## ...## .....",
    '&': ".##.. #..#. #.#.. .#... #.#.# #..#. .##.# .....",
    "'": "..#.. ..#.. ..... ..... ..... ..... ..... .....",
    '(': "...#. ..#.. .#... .#... .#... ..#.. ...#. .....",
    ')': ".#... ..#.. ...#. ...#. ...#. ..#.. .#... .....",
    '*': "..... ..#.. #.#.# .###. #.#.# ..#.. ..... .....",
    '+': "..... ..#.. ..#.. ##### ..#.. ..#.. ..... .....",
    ',': "..... ..... ..... ..... ..... .##.. ..#.. .#...",
    '-': "..... ..... ..... ##### ..... ..... ..... .....",
    '.': "..... ..... ..... ..... ..... .##.. .##.. .....",
    '/': "..... ....# ...#. ..#.. .#... #.... ..... .....",
    '0': ".###. #...# #..## #.#.# ##..# #...# .###. .....",
    '1': "..#.. .##.. ..#.. ..#.. ..#.. ..#.. .###. .....",
    '2': ".###. #...# ....# ...#. ..#.. .#... ##### .....",
    '3': "##### ...#. ..#.. ...#. ....# #...# .###. .....",
    '4': "...#. ..##. .#.#. #..#. ##### ...#. ...#. .....",
    '5': "##### #.... ####. ....# ....# #...# .###. .....",
    '6': "..##. .#... #.... ####. #...# #...# .###. .....",
    '7': "##### ....# ...#. ..#.. .#... .#... .#... .....",
    '8': ".###. #...# #...# .###. #...# #...# .###. .....",
    '9': ".###. #...# #...# .#### ....# ...#. .##.. .....",
    ':': "..... .##.. .##.. ..... .##.. .##.. ..... .....",
    ';': "..... .##.. .##.. ..... .##.. ..#.. .#... .....",
    '<': "...#. ..#.. .#... #.... .#... ..#.. ...#. .....",
    '=': "..... ..... ##### ..... ##### ..... ..... .....",
    '>': ".#... ..#.. ...#. ....# ...#. ..#.. .#... .....",
    '?': ".###. #...# ....# ...#. ..#.. ..... ..#.. .....",
    '@': ".###. #...# ....# .##.# #.#.# #.#.# .###. .....",
    'A': ".###. #...# #...# ##### #...# #...# #...# .....",
    'B': "####. #...# #...# ####. #...# #...# ####. .....",
    'C': ".###. #...# #.... #.... #.... #...# .###. .....",
    'D': "###.. #..#. #...# #...# #...# #..#. ###.. .....",
    'E': "##### #.... #.... ####. #.... #.... ##### .....",
    'F': "##### #.... #.... ####. #.... #.... #.... .....",
    'G': ".###. #...# #.... #.### #...# #...# .#### .....",
    'H': "#...# #...# #...# ##### #...# #...# #...# .....",
    'I': ".###. ..#.. ..#.. ..#.. ..#.. ..#.. .###. .....",
    'J': "..### ...#. ...#. ...#. ...#. #..#. .##.. .....",
    'K': "#...# #..#. #.#.. ##... #.#.. #..#. #...# .....",
    'L': "#.... #.... #.... #.... #.... #.... ##### .....",
    'M': "#...# ##.## #.#.# #.#.# #...# #...# #...# .....",
    'N': "#...# #...# ##..# #.#.# #..## #...# #...# .....",
    'O': ".###. #...# #...# #...# #...# #...# .###. .....",
    'P': "####. #...# #...# ####. #.... #.... #.... .....",
    'Q': ".###. #...# #...# #...# #.#.# #..#. .##.# .....",
    'R': "####. #...# #...# ####. #.#.. #..#. #...# .....",
    'S': ".#### #.... #.... .###. ....# ....# ####. .....",
    'T': "##### ..#.. ..#.. ..#.. ..#.. ..#.. ..#.. .....",
    'U': "#...# #...# #...# #...# #...# #...# .###. .....",
    'V': "#...# #...# #...# #...# #...# .#.#. ..#.. .....",
    'W': "#...# #...# #...# #.#.# #.#.# #.#.# .#.#. .....",
    'X': "#...# #...# .#.#. ..#.. .#.#. #...# #...# .....",
    'Y': "#...# #...# .#.#. ..#.. ..#.. ..#.. ..#.. .....",
    'Z': "##### ....# ...#. ..#.. .#... #.... ##### .....",
    '[': ".###. .#... .#... .#... .#... .#... .###. .....",
    '\\': "..... #.... .#... ..#.. ...#. ....# ..... .....",
    ']': ".###. ...#. ...#. ...#. ...#. ...#. .###. .....",
    '^': "..#.. .#.#. #...# ..... ..... ..... ..... .....",
    '_': "..... ..... ..... ..... ..... ..... ##### .....",
    '`': ".#... ..#.. ..... ..... ..... ..... ..... .....",
    'a': "..... ..... .###. ....# .#### #...# .#### .....",
    'b': "#.... #.... #.##. ##..# #...# #...# ####. .....",
    'c': "..... ..... .###. #.... #.... #...# .###. .....",
    'd': "....# ....# .##.# #..## #...# #...# .#### .....",
    'e': "..... ..... .###. #...# ##### #.... .###. .....",
    'f': "..##. .#..# .#... ###.. .#... .#... .#... .....",
    'g': "..... ..... .#### #...# #...# .#### ....# .###.",
    'h': "#.... #.... #.##. ##..# #...# #...# #...# .....",
    'i': "..#.. ..... .##.. ..#.. ..#.. ..#.. .###. .....",
    'j': "...#. ..... ..##. ...#. ...#. ...#. #..#. .##..",
    'k': "#.... #.... #..#. #.#.. ##... #.#.. #..#. .....",
    'l': ".##.. ..#.. ..#.. ..#.. ..#.. ..#.. .###. .....",
    'm': "..... ..... ##.#. #.#.# #.#.# #...# #...# .....",
    'n': "..... ..... #.##. ##..# #...# #...# #...# .....",
    'o': "..... ..... .###. #...# #...# #...# .###. .....",
    'p': "..... ..... ####. #...# #...# ####. #.... #....",
    'q': "..... ..... .#### #...# #...# .#### ....# ....#",
    'r': "..... ..... #.##. ##..# #.... #.... #.... .....",
    's': "..... ..... .###. #.... .###. ....# ####. .....",
    't': ".#... .#... ###.. .#... .#... .#..# ..##. .....",
    'u': "..... ..... #...# #...# #...# #..## .##.# .....",
    'v': "..... ..... #...# #...# #...# .#.#. ..#.. .....",
    'w': "..... ..... #...# #...# #.#.# #.#.# .#.#. .....",
    'x': "..... ..... #...# .#.#. ..#.. .#.#. #...# .....",
    'y': "..... ..... #...# #...# #...# .#### ....# .###.",
    'z': "..... ..... ##### ...#. ..#.. .#... ##### .....",
    '{': "...#. ..#.. ..#.. .#... ..#.. ..#.. ...#. .....",
    '|': "..#.. ..#.. ..#.. ..#.. ..#.. ..#.. ..#.. .....",
    '}': ".#... ..#.. ..#.. ...#. ..#.. ..#.. .#... .....",
    '~': "..... ..... .#... #.#.# ...#. ..... ..... .....",
}


def glyph_rows(ch):
    """The glyph of ch as eight strings of five '#'/'.' characters."""
    return GLYPHS[ch].split()


class Canvas:
    """A width x height picture of (r, g, b) tuples."""

    def __init__(self, width, height, colour):
        self.width = width
        self.height = height
        self.pixels = [[colour] * width for _ in range(height)]

    def put(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y][x] = colour

    def get(self, x, y):
        return self.pixels[y][x]

    def rect(self, x, y, w, h, colour):
        for yy in range(max(y, 0), min(y + h, self.height)):
            row = self.pixels[yy]
            for xx in range(max(x, 0), min(x + w, self.width)):
                row[xx] = colour

    def frame(self, x, y, w, h, colour):
        self.rect(x, y, w, 1, colour)
        self.rect(x, y + h - 1, w, 1, colour)
        self.rect(x, y, 1, h, colour)
        self.rect(x + w - 1, y, 1, h, colour)

    def rounded_rect(self, x, y, w, h, radius, colour):
        """A filled rectangle whose corners are cut to quarter circles."""
        for yy in range(h):
            for xx in range(w):
                dx = max(radius - xx - 1, xx - (w - radius), 0)
                dy = max(radius - yy - 1, yy - (h - radius), 0)
                if dx * dx + dy * dy <= radius * radius:
                    self.put(x + xx, y + yy, colour)

    def glyph(self, ch, x, y, colour, column_widths=(1, 1, 1, 1, 1), row_height=1):
        """Draws one glyph; column_widths stretches its five columns."""
        rows = glyph_rows(ch)
        for r, bits in enumerate(rows):
            px = x
            for c, bit in enumerate(bits):
                if bit == '#':
                    self.rect(px, y + r * row_height, column_widths[c], row_height, colour)
                px += column_widths[c]

    def text(self, s, x, y, colour, scale=1, spacing=1):
        """Draws s with the 5 x 8 font, each pixel scale x scale."""
        widths = (scale,) * 5
        for i, ch in enumerate(s):
            self.glyph(ch, x + i * (5 * scale + spacing * scale), y, colour, widths, scale)

    def text_width(self, s, scale=1, spacing=1):
        return len(s) * (5 + spacing) * scale - spacing * scale


def mix(a, b, t):
    """The colour a fraction t (0..1) of the way from a to b."""
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


def write_png(path, canvas):
    """Writes canvas as an 8-bit RGB PNG without transparency, so that the
    programs' colour keys decide what is transparent."""
    raw = bytearray()
    for row in canvas.pixels:
        raw.append(0)
        for (r, g, b) in row:
            raw += bytes((r, g, b))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xffffffff)

    header = struct.pack(">IIBBBBB", canvas.width, canvas.height, 8, 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", header))
        f.write(chunk(b"IDAT", zlib.compress(bytes(raw), 9)))
        f.write(chunk(b"IEND", b""))


def write_bmp(path, canvas):
    """Writes canvas as an uncompressed 24-bit Windows bitmap."""
    stride = (canvas.width * 3 + 3) & ~3
    data = bytearray()
    for row in reversed(canvas.pixels):
        line = bytearray()
        for (r, g, b) in row:
            line += bytes((b, g, r))
        line += b"\0" * (stride - len(line))
        data += line
    offset = 14 + 40
    with open(path, "wb") as f:
        f.write(struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset))
        f.write(struct.pack("<IiiHHIIiiII", 40, canvas.width, canvas.height, 1, 24, 0,
                            len(data), 2835, 2835, 0, 0))
        f.write(data)
