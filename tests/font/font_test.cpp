/* Tests of libvelk-font: layout figures, blends, the "?" fallback, clipping
 * to the target, the open/close life cycle and the release of every cache
 * node. Expected pictures are built here from glyph bitmaps that FreeType
 * renders directly (not through its caches), placed at pen positions worked
 * out from the layout rules and blended with the integer formulas. */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CACHE_H

#include "libs/font/font.h"
#include "platform/fb.h"
#include "platform/image.h"
#include "platform/text.h"
#include "tests/common/test_util.h"

namespace {

const char *const FONT_SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char *const FONT_MONO = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

std::string cjk_font()
{
    const char *dist = getenv("ORVO_DIST");
    return std::string(dist ? dist : "dist") + "/KestilAquaEJ.ttf";
}

/* Seams: the test program exports these, so libvelk-font's calls land here
 * first and are passed on to FreeType and libvelk. */
long nodes_locked;      /* successful bitmap lookups not yet released */
long nodes_looked_up;   /* successful bitmap lookups in all */
long nodes_overfreed;   /* releases beyond the lookups */
bool utf8_fail;         /* utf8_decode gives no array */
bool count_loads;       /* count FreeType's glyph loads (the library's, not the reference's) */
long glyph_loads;

} // namespace

extern "C" FT_Error FTC_SBitCache_Lookup(FTC_SBitCache cache, FTC_ImageType type, FT_UInt gindex,
                                         FTC_SBit *sbit, FTC_Node *anode)
{
    typedef FT_Error (*fn)(FTC_SBitCache, FTC_ImageType, FT_UInt, FTC_SBit *, FTC_Node *);
    static fn real = (fn)dlsym(RTLD_NEXT, "FTC_SBitCache_Lookup");
    FT_Error e = real(cache, type, gindex, sbit, anode);
    if (e == 0 && anode) {
        nodes_locked++;
        nodes_looked_up++;
    }
    return e;
}

extern "C" void FTC_Node_Unref(FTC_Node node, FTC_Manager manager)
{
    typedef void (*fn)(FTC_Node, FTC_Manager);
    static fn real = (fn)dlsym(RTLD_NEXT, "FTC_Node_Unref");
    if (nodes_locked == 0)
        nodes_overfreed++;
    else
        nodes_locked--;
    real(node, manager);
}

extern "C" FT_Error FT_Load_Glyph(FT_Face face, FT_UInt gindex, FT_Int32 flags)
{
    typedef FT_Error (*fn)(FT_Face, FT_UInt, FT_Int32);
    static fn real = (fn)dlsym(RTLD_NEXT, "FT_Load_Glyph");
    if (count_loads)
        glyph_loads++;
    return real(face, gindex, flags);
}

extern "C" uint32_t *utf8_decode(const char *s)
{
    typedef uint32_t *(*fn)(const char *);
    static fn real = (fn)dlsym(RTLD_NEXT, "utf8_decode");
    return utf8_fail ? NULL : real(s);
}

namespace {

/* A glyph as FreeType renders it with FT_LOAD_RENDER at a pixel size. */
struct ref_glyph {
    int width = 0, height = 0, left = 0, top = 0, pitch = 0, format = 0, xadvance = 0;
    std::vector<uint8_t> bits;

    int coverage(int r, int k) const
    {
        if (format == FT_PIXEL_MODE_MONO)
            return (bits[r * pitch + k / 8] & (0x80 >> (k % 8))) ? 255 : 0;
        return format == FT_PIXEL_MODE_GRAY ? bits[r * pitch + k] : 0;
    }
};

class ref_font {
public:
    explicit ref_font(const std::string &path)
    {
        if (FT_Init_FreeType(&lib) == 0 && FT_New_Face(lib, path.c_str(), 0, &face) != 0)
            face = NULL;
    }
    ~ref_font()
    {
        if (face)
            FT_Done_Face(face);
        FT_Done_FreeType(lib);
    }
    ref_font(const ref_font &) = delete;
    ref_font &operator=(const ref_font &) = delete;

    bool ok() const { return face != NULL; }
    bool has(uint32_t c) const { return FT_Get_Char_Index(face, c) != 0; }

    /* The glyph of c, or of "?" when the font lacks c. */
    ref_glyph glyph(uint32_t c, int size) const
    {
        ref_glyph g;
        FT_UInt index = FT_Get_Char_Index(face, c);
        if (index == 0)
            index = FT_Get_Char_Index(face, '?');
        if (index == 0 || FT_Set_Pixel_Sizes(face, 0, size) != 0 ||
            FT_Load_Glyph(face, index, FT_LOAD_RENDER) != 0)
            return g;
        const FT_Bitmap &b = face->glyph->bitmap;
        g.width = (int)b.width;
        g.height = (int)b.rows;
        g.pitch = b.pitch;
        g.format = b.pixel_mode;
        g.left = face->glyph->bitmap_left;
        g.top = face->glyph->bitmap_top;
        g.xadvance = (int)((face->glyph->advance.x + 32) >> 6);
        g.bits.assign(b.buffer, b.buffer + (size_t)b.pitch * b.rows);
        return g;
    }

private:
    FT_Library lib = NULL;
    FT_Face face = NULL;
};

uint16_t blend565(uint16_t old, uint16_t color, int a)
{
    int a5 = a >> 3, a6 = a >> 2;
    int r = ((31 - a5) * (old >> 11)) / 31 + (a5 * (color >> 11)) / 31;
    int g = ((63 - a6) * ((old >> 5) & 63)) / 63 + (a6 * ((color >> 5) & 63)) / 63;
    int b = ((31 - a5) * (old & 31)) / 31 + (a5 * (color & 31)) / 31;
    return (uint16_t)(r << 11 | g << 5 | b);
}

uint32_t blend32(uint32_t old, uint32_t color, int a)
{
    uint32_t out = 0;
    for (int k = 0; k < 4; k++) {
        uint32_t o = (old >> (8 * k)) & 0xFF, c = (color >> (8 * k)) & 0xFF;
        out |= (((255 - a) * o) / 255 + (a * c) / 255) << (8 * k);
    }
    return out;
}

uint16_t blend(uint16_t old, uint16_t color, int a) { return blend565(old, color, a); }
uint32_t blend(uint32_t old, uint32_t color, int a) { return blend32(old, color, a); }

struct box {
    int64_t x, y, right, bottom;
};

/* A drawing target of either pixel type with its own storage. */
template <class P>
struct canvas {
    uint32_t width, height;
    std::vector<P> px;

    canvas(uint32_t w, uint32_t h, P background) : width(w), height(h), px((size_t)w * h, background) {}

    /* Blends one glyph with its origin at the pen, dropping pixels outside
     * the target and, when given, outside the clip box. */
    void put(const ref_glyph &g, int64_t pen_x, int64_t pen_y, P color, const box *clip)
    {
        for (int r = 0; r < g.height; r++)
            for (int k = 0; k < g.width; k++) {
                int a = g.coverage(r, k);
                int64_t x = pen_x + g.left + k, y = pen_y - g.top + r;
                if (!a || x < 0 || y < 0 || x >= width || y >= height)
                    continue;
                if (clip && (x < clip->x || y < clip->y || x >= clip->right || y >= clip->bottom))
                    continue;
                px[(size_t)y * width + x] = blend(px[(size_t)y * width + x], color, a);
            }
    }

    /* Glyph after glyph from the pen; returns the pen x after the last. */
    int64_t line(const ref_font &f, int size, const std::u32string &text, int64_t pen_x,
                 int64_t pen_y, P color, const box *clip = NULL)
    {
        for (char32_t c : text) {
            ref_glyph g = f.glyph(c, size);
            put(g, pen_x, pen_y, color, clip);
            pen_x += g.xadvance;
        }
        return pen_x;
    }
};

int draw(canvas<uint16_t> &c, const char *text, int x, int y, int w, int h, int size,
         uint16_t color, uint32_t flags)
{
    framebuffer fb = {c.width, c.height, c.px.data()};
    return fb_draw_text(&fb, text, x, y, w, h, size, color, flags);
}

int draw(canvas<uint32_t> &c, const char *text, int x, int y, int w, int h, int size,
         uint32_t color, uint32_t flags)
{
    image img = {c.width, c.height, c.px.data(), nullptr};
    return image_draw_text(&img, text, x, y, w, h, size, color, flags);
}

/* "" when equal, else the first differing pixel and how many differ. */
template <class P>
std::string diff(const canvas<P> &got, const canvas<P> &want)
{
    size_t count = 0, first = 0;
    for (size_t i = 0; i < got.px.size(); i++)
        if (got.px[i] != want.px[i] && count++ == 0)
            first = i;
    if (!count)
        return "";
    char buf[160];
    snprintf(buf, sizeof buf, "%zu pixels differ, first at (%zu, %zu): got 0x%x, want 0x%x", count,
             first % got.width, first / got.width, (unsigned)got.px[first],
             (unsigned)want.px[first]);
    return buf;
}

std::string write_temp(const std::string &name, const std::string &bytes)
{
    std::string path = testing::TempDir() + "/" + std::to_string(getpid()) + "-" + name;
    FILE *f = fopen(path.c_str(), "wb");
    if (f) {
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    return path;
}

/* A bitmap font at 8 pixels with two glyphs and no "?": 'A' is 10 x 6 (two
 * bytes per row, so bits cross a byte), 'B' is 3 x 3 with one pixel below
 * the baseline. */
const char BITMAP_FONT[] =
    "STARTFONT 2.1\n"
    "FONT -orvo-test-medium-r-normal--8-80-75-75-c-80-iso10646-1\n"
    "SIZE 8 75 75\n"
    "FONTBOUNDINGBOX 10 8 0 -2\n"
    "STARTPROPERTIES 5\n"
    "PIXEL_SIZE 8\n"
    "FONT_ASCENT 6\n"
    "FONT_DESCENT 2\n"
    "CHARSET_REGISTRY \"ISO10646\"\n"
    "CHARSET_ENCODING \"1\"\n"
    "ENDPROPERTIES\n"
    "CHARS 2\n"
    "STARTCHAR A\nENCODING 65\nSWIDTH 1000 0\nDWIDTH 11 0\nBBX 10 6 0 0\nBITMAP\n"
    "C040\nA080\n1E00\nFFC0\n0000\n8040\nENDCHAR\n"
    "STARTCHAR B\nENCODING 66\nSWIDTH 500 0\nDWIDTH 5 0\nBBX 3 3 1 -1\nBITMAP\n"
    "E0\nA0\nE0\nENDCHAR\n"
    "ENDFONT\n";

/* The set pixels of 'A' above, row by row, column 0 first. */
const char *const BITMAP_A[6] = {
    "##.......#",
    "#.#.....#.",
    "...####...",
    "##########",
    "..........",
    "#........#",
};

class FontTest : public testing::Test {
protected:
    void SetUp() override
    {
        nodes_locked = nodes_looked_up = nodes_overfreed = 0;
        utf8_fail = false;
        count_loads = false;
        glyph_loads = 0;
    }
    void TearDown() override
    {
        EXPECT_EQ(font_close(), 0);
        EXPECT_EQ(nodes_locked, 0) << "cache nodes left locked";
        EXPECT_EQ(nodes_overfreed, 0) << "cache nodes released twice";
    }
};

/* One expected line of a layout case: its text and its pen start. */
struct line {
    std::u32string text;
    int64_t x, baseline;
};

struct layout_case {
    const char *name;
    const char *text;
    int x, y, w, h, size;
    uint32_t flags;
    std::vector<line> lines;
    int result;
};

TEST_F(FontTest, LayoutFollowsTheBoxRules)
{
    ASSERT_EQ(font_open(FONT_MONO), 0);
    ref_font f(FONT_MONO);
    ASSERT_TRUE(f.ok());

    const int x = 10, y = 20, size = 12, half = size / 2, lh = size + half;
    const int b0 = y + size - 1;  /* first baseline */
    const int adv = f.glyph('a', size).xadvance;
    for (char32_t c : std::u32string(U"abcdefghijklHg"))
        ASSERT_EQ(f.glyph(c, size).xadvance, adv) << "monospaced fixture";
    const int b13 = y + 13 - 1, lh13 = 13 + 13 / 2, adv13 = f.glyph('a', 13).xadvance;

    const uint32_t CLIP = TEXT_CLIP;
    std::vector<layout_case> cases = {
        {"empty text", "", x, y, 100, 50, size, 0, {}, y + lh},
        {"empty text at 13", "", x, y, 100, 50, 13, 0, {}, y + 19},
        {"one line", "Hg", x, y, 100, 50, size, 0, {{U"Hg", x, b0}}, y + lh},
        {"box lower than the size", "Hg", x, y, 100, size - 1, size, 0, {}, y},
        {"box lower than the size, clipped", "Hg", x, y, 100, size - 1, size, CLIP,
         {{U"Hg", x, b0}}, y + lh},
        /* a glyph may end exactly on the right edge */
        {"wrap at the edge", "abcdefgh", x, y, 3 * adv, 100, size, 0,
         {{U"abc", x, b0}, {U"def", x, b0 + lh}, {U"gh", x, b0 + 2 * lh}}, b0 + 2 * lh + half + 1},
        {"wrap one pixel short", "abcdefgh", x, y, 3 * adv - 1, 100, size, 0,
         {{U"ab", x, b0}, {U"cd", x, b0 + lh}, {U"ef", x, b0 + 2 * lh}, {U"gh", x, b0 + 3 * lh}},
         b0 + 3 * lh + half + 1},
        {"wrap at 13", "abcdef", x, y, 3 * adv13, 100, 13, 0,
         {{U"abc", x, b13}, {U"def", x, b13 + lh13}}, b13 + lh13 + 13 / 2 + 1},
        /* lines end on x + w */
        {"right", "abcdefgh", x, y, 3 * adv + 5, 100, size, TEXT_ALIGN_RIGHT,
         {{U"abc", x + 5, b0}, {U"def", x + 5, b0 + lh}, {U"gh", x + 3 * adv + 5 - 2 * adv, b0 + 2 * lh}},
         b0 + 2 * lh + half + 1},
        {"right, glyphs ending on the edge", "abcdefgh", x, y, 3 * adv, 100, size, TEXT_ALIGN_RIGHT,
         {{U"abc", x, b0}, {U"def", x, b0 + lh}, {U"gh", x + adv, b0 + 2 * lh}}, b0 + 2 * lh + half + 1},
        /* 5 pixels left over: 2 on the left, 3 on the right */
        {"centre", "abcdefgh", x, y, 3 * adv + 5, 100, size, TEXT_ALIGN_CENTER,
         {{U"abc", x + 2, b0}, {U"def", x + 2, b0 + lh}, {U"gh", x + (adv + 5) / 2, b0 + 2 * lh}},
         b0 + 2 * lh + half + 1},
        {"bottom", "Hg", x, y, 100, 40, size, TEXT_ALIGN_BOTTOM, {{U"Hg", x, y + 40 - 1}},
         y + 40 - 1 + half + 1},
        {"middle", "Hg", x, y, 100, 40, size, TEXT_ALIGN_MIDDLE,
         {{U"Hg", x, b0 + (y + 40 - 1 - b0) / 2}}, b0 + (y + 40 - 1 - b0) / 2 + half + 1},
        {"middle, two lines", "abcdef", x, y, 3 * adv, 60, size, TEXT_ALIGN_MIDDLE,
         {{U"abc", x, b0 + (y + 59 - (b0 + lh)) / 2}, {U"def", x, b0 + lh + (y + 59 - (b0 + lh)) / 2}},
         b0 + lh + (y + 59 - (b0 + lh)) / 2 + half + 1},
        /* the third baseline reaches y + h: two lines */
        {"stop at the bottom", "abcdefghijkl", x, y, 3 * adv, 45, size, 0,
         {{U"abc", x, b0}, {U"def", x, b0 + lh}}, b0 + lh + half + 1},
        /* one more line below the box, seen only inside it; the fourth
         * baseline reaches y + h + line height */
        {"stop at the bottom, clipped", "abcdefghijkl", x, y, 3 * adv, 45, size, CLIP,
         {{U"abc", x, b0}, {U"def", x, b0 + lh}, {U"ghi", x, b0 + 2 * lh}}, b0 + 2 * lh + half + 1},
        /* the third baseline lies on y + h: the block is not moved */
        {"bottom, clipped, last baseline on the bottom edge", "abcdefghijkl", x, y, 3 * adv,
         b0 + 2 * lh - y, size, TEXT_ALIGN_BOTTOM | CLIP,
         {{U"abc", x, b0}, {U"def", x, b0 + lh}, {U"ghi", x, b0 + 2 * lh}}, b0 + 2 * lh + half + 1},
        /* steps down over empty lines until a baseline reaches y + h */
        {"glyph wider than the box", "abc", x, y, adv - 1, 100, size, 0, {},
         b0 + (y + 100 - 1 - b0) / lh * lh + half + 1},
        {"line feed", "ab\ncd", x, y, 100, 100, size, 0, {{U"ab", x, b0}, {U"cd", x, b0 + lh}},
         b0 + lh + half + 1},
        {"two line feeds", "a\n\nb", x, y, 100, 100, size, 0, {{U"a", x, b0}, {U"b", x, b0 + 2 * lh}},
         b0 + 2 * lh + half + 1},
        {"line feed at the end", "ab\n", x, y, 100, 100, size, 0, {{U"ab", x, b0}},
         b0 + lh + half + 1},
        {"line feed, right", "ab\nc", x, y, 100, 100, size, TEXT_ALIGN_RIGHT,
         {{U"ab", x + 100 - 2 * adv, b0}, {U"c", x + 100 - adv, b0 + lh}}, b0 + lh + half + 1},
        {"line feed in a box lower than the size", "\nab", x, y, 100, size - 1, size, 0, {}, y},
        {"line feed below the box", "ab\ncd", x, y, 100, size, size, 0, {{U"ab", x, b0}},
         b0 + half + 1},
    };

    const uint16_t bg = 0x0841, color = 0xFFFF;
    for (const layout_case &c : cases) {
        SCOPED_TRACE(c.name);
        canvas<uint16_t> got(160, 140, bg), want(160, 140, bg), unclipped(160, 140, bg);
        box clip = {c.x, c.y, (int64_t)c.x + c.w, (int64_t)c.y + c.h};
        for (const line &l : c.lines) {
            want.line(f, c.size, l.text, l.x, l.baseline, color, (c.flags & CLIP) ? &clip : NULL);
            unclipped.line(f, c.size, l.text, l.x, l.baseline, color);
        }
        EXPECT_EQ(draw(got, c.text, c.x, c.y, c.w, c.h, c.size, color, c.flags), c.result);
        EXPECT_EQ(diff(got, want), "");
        if (c.flags & CLIP) {
            /* the fixture is only meaningful when the box cuts something */
            EXPECT_NE(diff(want, unclipped), "");
            EXPECT_NE(diff(want, canvas<uint16_t>(160, 140, bg)), "");
        }
    }
}

TEST_F(FontTest, BlendsFollowTheCoverage)
{
    struct blend_case {
        std::string font;
        const char *text;
        std::u32string codes;
        int size;
    };
    const std::vector<blend_case> cases = {
        {FONT_SANS, "Hg", U"Hg", 24},
        {cjk_font(), "中文", U"中文", 12},
        {cjk_font(), "音乐", U"音乐", 16},
    };
    int seen[3] = {0, 0, 0};  /* pixels of no, full and partial coverage checked */
    const uint16_t bg16 = 0x528A, color16 = 0xFC10;
    const uint32_t bg32 = 0x11223344, color32 = 0xC0FF8040;
    for (const blend_case &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(font_open(c.font.c_str()), 0);
        ref_font f(c.font);
        ASSERT_TRUE(f.ok());
        for (char32_t ch : c.codes)
            ASSERT_TRUE(f.has(ch));
        const int x = 3, y = 2, baseline = y + c.size - 1;

        canvas<uint16_t> fb(64, 40, bg16), fb_want(64, 40, bg16);
        canvas<uint32_t> img(64, 40, bg32), img_want(64, 40, bg32);
        EXPECT_EQ(draw(fb, c.text, x, y, 60, 36, c.size, color16, 0), y + c.size + c.size / 2);
        EXPECT_EQ(draw(img, c.text, x, y, 60, 36, c.size, color32, 0), y + c.size + c.size / 2);
        fb_want.line(f, c.size, c.codes, x, baseline, color16);
        img_want.line(f, c.size, c.codes, x, baseline, color32);
        EXPECT_EQ(diff(fb, fb_want), "");
        EXPECT_EQ(diff(img, img_want), "");

        /* Inside the first glyph: full coverage is the exact colour and
         * none leaves the background; the comparison above holds the partial
         * coverage, which the glyph must have for it to mean anything. */
        ref_glyph g = f.glyph(c.codes[0], c.size);
        for (int r = 0; r < g.height; r++)
            for (int k = 0; k < g.width; k++) {
                int a = g.coverage(r, k);
                size_t i = (size_t)(baseline - g.top + r) * 64 + x + g.left + k;
                if (a == 255) {
                    EXPECT_EQ(fb.px[i], color16);
                    EXPECT_EQ(img.px[i], color32);
                } else if (a == 0) {
                    EXPECT_EQ(fb.px[i], bg16);
                    EXPECT_EQ(img.px[i], bg32);
                }
                seen[a == 0 ? 0 : a == 255 ? 1 : 2]++;
            }

        /* The code-point entry point draws the same. */
        canvas<uint16_t> fb_codes(64, 40, bg16);
        std::vector<uint32_t> codes(c.codes.begin(), c.codes.end());
        codes.push_back(0);
        framebuffer target = {64, 40, fb_codes.px.data()};
        EXPECT_EQ(fb_draw_text_unicode(&target, codes.data(), x, y, 60, 36, c.size, color16, 0),
                  y + c.size + c.size / 2);
        EXPECT_EQ(diff(fb_codes, fb), "");
        EXPECT_EQ(font_close(), 0);
    }
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
    EXPECT_GT(seen[2], 0);
}

TEST_F(FontTest, MonochromeStrikeWritesTheExactColour)
{
    std::string path = write_temp("mono.bdf", BITMAP_FONT);
    ASSERT_EQ(font_open(path.c_str()), 0);
    ref_font f(path);
    ASSERT_TRUE(f.ok());
    ASSERT_EQ(f.glyph('A', 8).format, FT_PIXEL_MODE_MONO);

    /* 'A' stands on the baseline y + 8 - 1 (its six rows are the six above
     * it) with its left column on x; background and colour share no bits. */
    const int x = 5, y = 3, top = y + 8 - 1 - 6;
    canvas<uint16_t> fb(24, 16, 0x0000);
    canvas<uint32_t> img(24, 16, 0x00000000);
    EXPECT_EQ(draw(fb, "A", x, y, 20, 12, 8, 0xA5A5, 0), y + 8 + 4);
    EXPECT_EQ(draw(img, "A", x, y, 20, 12, 8, 0x8C3A5F21, 0), y + 8 + 4);
    for (int py = 0; py < 16; py++)
        for (int px = 0; px < 24; px++) {
            bool set = px >= x && px < x + 10 && py >= top && py < top + 6 &&
                       BITMAP_A[py - top][px - x] == '#';
            EXPECT_EQ(fb.px[py * 24 + px], set ? 0xA5A5 : 0) << px << "," << py;
            EXPECT_EQ(img.px[py * 24 + px], set ? 0x8C3A5F21u : 0u) << px << "," << py;
        }
    unlink(path.c_str());
}

TEST_F(FontTest, MissingCharacterDrawsTheQuestionMark)
{
    ASSERT_EQ(font_open(FONT_SANS), 0);
    ref_font f(FONT_SANS);
    ASSERT_FALSE(f.has(0x4E2D));  /* no CJK in DejaVu Sans */
    canvas<uint16_t> got(80, 30, 0), want(80, 30, 0);
    EXPECT_EQ(draw(got, "a中b", 2, 2, 76, 26, 14, 0xFFFF, 0),
              draw(want, "a?b", 2, 2, 76, 26, 14, 0xFFFF, 0));
    EXPECT_EQ(diff(got, want), "");
    EXPECT_NE(diff(want, canvas<uint16_t>(80, 30, 0)), "");
    EXPECT_EQ(font_close(), 0);

    /* Without "?" either, the character is skipped and the pen stays. */
    std::string path = write_temp("noq.bdf", BITMAP_FONT);
    ASSERT_EQ(font_open(path.c_str()), 0);
    canvas<uint16_t> skipped(40, 16, 0), plain(40, 16, 0);
    EXPECT_EQ(draw(skipped, "AxB", 1, 1, 38, 14, 8, 0xFFFF, 0), 1 + 12);
    EXPECT_EQ(draw(plain, "AB", 1, 1, 38, 14, 8, 0xFFFF, 0), 1 + 12);
    EXPECT_EQ(diff(skipped, plain), "");
    unlink(path.c_str());
}

TEST_F(FontTest, TextOffTheTargetDrawsOnlyVisiblePixels)
{
    ASSERT_EQ(font_open(FONT_SANS), 0);
    ref_font f(FONT_SANS);
    struct place {
        int x, y, w, h;
        uint32_t flags;
    };
    const place places[] = {
        {-7, -9, 100, 100, 0},
        {14, 8, 100, 100, 0},
        {-4, 5, 30, 20, TEXT_CLIP},
        {-1000, -1000, 100, 100, 0},
        {1000, 1000, 100, 100, 0},
        {2147483000, 0, 1000, 100, 0},
        {0, 2147483000, 100, 100, 0},
    };
    const int size = 16;
    for (const place &p : places) {
        SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
        canvas<uint16_t> fb(24, 16, 0x1111), fb_want(24, 16, 0x1111);
        canvas<uint32_t> img(24, 16, 0x22222222), img_want(24, 16, 0x22222222);
        box clip = {p.x, p.y, (int64_t)p.x + p.w, (int64_t)p.y + p.h};
        const box *c = (p.flags & TEXT_CLIP) ? &clip : NULL;
        int64_t baseline = (int64_t)p.y + size - 1;
        fb_want.line(f, size, U"Wy", p.x, baseline, 0xFFFF, c);
        img_want.line(f, size, U"Wy", p.x, baseline, 0xFFFFFFFF, c);
        int expected = (int)(baseline + size / 2 + 1);
        EXPECT_EQ(draw(fb, "Wy", p.x, p.y, p.w, p.h, size, 0xFFFF, p.flags), expected);
        EXPECT_EQ(draw(img, "Wy", p.x, p.y, p.w, p.h, size, 0xFFFFFFFF, p.flags), expected);
        EXPECT_EQ(diff(fb, fb_want), "");
        EXPECT_EQ(diff(img, img_want), "");
    }
}

TEST_F(FontTest, OpenFailuresLeaveTheLibraryClosed)
{
    std::string junk = write_temp("junk.ttf", std::string(4096, 'x'));
    const std::string dir = testing::TempDir();
    const char *const bad[] = {"/nonexistent/font.ttf", junk.c_str(), dir.c_str(), "", NULL};
    for (const char *path : bad) {
        SCOPED_TRACE(path ? path : "(null)");
        EXPECT_EQ(font_open(path), -1);
        /* closed: no glyph can be had, nothing is drawn */
        canvas<uint16_t> fb(40, 20, 0);
        EXPECT_EQ(draw(fb, "Hg", 2, 2, 36, 16, 12, 0xFFFF, 0), 2 + 18);
        EXPECT_EQ(diff(fb, canvas<uint16_t>(40, 20, 0)), "");
    }
    EXPECT_EQ(font_close(), 0);
    EXPECT_EQ(font_close(), 0);

    ASSERT_EQ(font_open(FONT_SANS), 0);
    canvas<uint16_t> fb(40, 20, 0);
    draw(fb, "Hg", 2, 2, 36, 16, 12, 0xFFFF, 0);
    EXPECT_NE(diff(fb, canvas<uint16_t>(40, 20, 0)), "");
    EXPECT_GT(nodes_looked_up, 0);  /* the node count above is real */
    EXPECT_EQ(font_close(), 0);
    EXPECT_EQ(font_close(), 0);
    unlink(junk.c_str());
}

/* A FIFO or a device named as the font fails at once: FreeType's own open
 * waited for a FIFO's writer for ever, so the player never started. */
TEST_F(FontTest, OpenRefusesAFifoOrADeviceWithoutWaiting)
{
    std::string fifo = testing::TempDir() + "/" + std::to_string(getpid()) + "-font.fifo";
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string &path : {fifo, std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        int r = 0;
        EXPECT_FALSE(orvo_test::blocks_on_fifo(fifo, [&] { r = font_open(path.c_str()); }));
        EXPECT_EQ(r, -1);
        EXPECT_EQ(font_close(), 0);
    }
    unlink(fifo.c_str());
}

TEST_F(FontTest, UndrawableInputsDrawNothing)
{
    ASSERT_EQ(font_open(FONT_SANS), 0);
    const canvas<uint16_t> blank(60, 40, 0);
    canvas<uint16_t> fb = blank;

    /* no code-point array: as an empty text */
    utf8_fail = true;
    EXPECT_EQ(draw(fb, "Hg", 2, 3, 56, 36, 12, 0xFFFF, 0), 3 + 18);
    EXPECT_EQ(draw(fb, "Hg", 2, 3, 56, 36, 13, 0xFFFF, TEXT_ALIGN_RIGHT), 3 + 19);
    utf8_fail = false;
    EXPECT_EQ(diff(fb, blank), "");

    /* no line height to step down by */
    EXPECT_EQ(draw(fb, "Hg", 2, 3, 56, 36, 0, 0xFFFF, 0), 3);
    EXPECT_EQ(draw(fb, "Hg", 2, 3, 56, 36, -5, 0xFFFF, 0), 3);
    EXPECT_EQ(diff(fb, blank), "");

    /* glyphs too large for the small-bitmap cache come back unloaded and
     * are skipped */
    EXPECT_EQ(draw(fb, "Wi", 2, 3, 1, 1000, 200, 0xFFFF, 0), 3 + 300);
    EXPECT_EQ(diff(fb, blank), "");

    /* still usable at a normal size afterwards */
    EXPECT_EQ(draw(fb, "Wi", 2, 3, 56, 36, 12, 0xFFFF, 0), 3 + 18);
    EXPECT_NE(diff(fb, blank), "");
}

/* A glyph is rendered once and then comes from the cache, whatever the heap
 * held before the font was opened and however the sizes alternate. The heap
 * is first filled with freed blocks of 0x7F bytes, which FreeType's own
 * allocations then reuse. */
TEST_F(FontTest, GlyphsAreRenderedOnceThenCached)
{
    for (int round = 0; round < 4; round++) {
        std::vector<void *> blocks;
        for (size_t size = 16; size <= 4096; size += 8) {
            void *b = malloc(size);
            ASSERT_NE(b, nullptr);
            memset(b, 0x7F, size);
            blocks.push_back(b);
        }
        for (void *b : blocks)
            free(b);
    }
    ASSERT_EQ(font_open(cjk_font().c_str()), 0);
    canvas<uint16_t> fb(200, 40, 0);
    const int sizes[] = {14, 12, 18, 13};
    count_loads = true;
    for (int size : sizes)
        draw(fb, "Ab 03:07 正在播放", 0, 0, 200, 40, size, 0xFFFF, 0);
    const long first = glyph_loads;
    EXPECT_GT(first, 0);
    for (int pass = 0; pass < 3; pass++)
        for (int size : sizes)
            draw(fb, "Ab 03:07 正在播放", 0, 0, 200, 40, size, 0xFFFF, 0);
    count_loads = false;
    EXPECT_EQ(glyph_loads, first) << "glyphs rendered again instead of coming from the cache";
}

} // namespace

