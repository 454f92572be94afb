/* Common element drawing and gauge touch values. Each gauge is drawn with a
 * picture whose every pixel has its own colour, so that a framebuffer tells
 * where each piece landed and which part of the picture it shows; it is
 * compared with a framebuffer on which the expected pieces were drawn. */
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "platform/fb.h"
#include "platform/image.h"
#include "player/skin/skin.h"

namespace {

// Draws a skin element into one framebuffer and the pieces expected of it into a second, then
// compares the two pixel for pixel. In the gauge tests gauge() builds the element and
// fb_draw_image() draws the pieces, so what is tested is where they go and how they are cut. Both
// framebuffers start white, so a stray piece fails just as a missing one does. The last test draws
// nothing and only turns touch points into gauge values.
struct Piece {
    int dx, dy, w, h, sx, sy;  /* destination relative to (X0, Y0) */
};

/* Source pixel (c, r) in a colour no other pixel has (for c < 128 and
 * r < 512) and that RGB565 holds exactly. */
image *coded_picture(unsigned w, unsigned h)
{
    image *img = image_create(w, h);
    for (unsigned r = 0; img && r < h; r++) {
        for (unsigned c = 0; c < w; c++) {
            // Red holds the low 5 bits of the column, green the low 6 of the row; blue takes
            // column bits 5 and 6 and, above them, row bits 6 to 8. Column 37, row 70 gives 5, 6
            // and 5. White needs column 127 and row 511, which no picture here reaches, so no
            // pixel passes for background.
            unsigned r5 = c & 31, g6 = r & 63, b5 = ((c >> 5) & 3) | ((r >> 6) & 7) << 2;
            // The top bits are repeated at the bottom: 31 becomes 255 and 5 becomes 41, and
            // dropping the low bits gives 5 again.
            unsigned r8 = r5 << 3 | r5 >> 2, g8 = g6 << 2 | g6 >> 4, b8 = b5 << 3 | b5 >> 2;
            img->pixels[r * w + c] = 0xFF000000u | r8 << 16 | g8 << 8 | b8;
        }
    }
    return img;
}

struct Surfaces {
    // Large enough that no expected piece is cut at the edge: the farthest ones end at x 150 and y
    // 120.
    framebuffer *got = fb_create(220, 140);
    framebuffer *want = fb_create(220, 140);
    Surfaces()
    {
        fb_clear(got, 0xFFFF);
        fb_clear(want, 0xFFFF);
    }
    ~Surfaces()
    {
        fb_free(got);
        fb_free(want);
    }
    // Two bytes a pixel; 220 and 140 repeat the sizes given to fb_create and must change with
    // them.
    bool same() const { return memcmp(got->pixels, want->pixels, 220 * 140 * 2) == 0; }
};

SkinElement gauge(const char *type, int w, int h, image *img, int v)
{
    SkinElement e = {};
    strcpy(e.name, "scroll");
    e.x = 25;
    e.y = 13;
    e.origin_x = 5;  /* X0 = 20 */
    e.origin_y = 3;  /* Y0 = 10 */
    e.width = w;
    e.height = h;
    e.type = (char *)type;
    e.image = img;
    e.permillage = v;
    return e;
}

TEST(SkinDraw, GaugeFigures)
{
    image *pic30 = coded_picture(30, 10);
    image *pic100 = coded_picture(100, 10);
    image *tall = coded_picture(12, 30);
    image *tall100 = coded_picture(12, 100);
    ASSERT_TRUE(pic30 && pic100 && tall && tall100);
    struct {
        const char *type;
        int w, h;
        image *img;
        int v;
        // "fill-x" at 500 covers 50 of 100 pixels: one whole picture of 30 and 20 of the next.
        // "fill-x-rev" starts at 50 and cuts its last picture at the box's end. "part-x-rev" at
        // 250 shows the last 25 pixels, taken from picture column 75. A value of 1500 in a box of
        // 40 gives 60 pixels, past the box.
        std::vector<Piece> pieces;
    } cases[] = {
        {"fill-x", 100, 10, pic30, 500, {{0, 0, 30, 10, 0, 0}, {30, 0, 20, 10, 0, 0}}},
        {"fill-x", 100, 10, pic30, 1000,
         {{0, 0, 30, 10, 0, 0}, {30, 0, 30, 10, 0, 0}, {60, 0, 30, 10, 0, 0}, {90, 0, 10, 10, 0, 0}}},
        {"fill-x-rev", 100, 10, pic30, 500, {{50, 0, 30, 10, 0, 0}, {80, 0, 20, 10, 0, 0}}},
        {"part-x-rev", 100, 10, pic100, 250, {{75, 0, 25, 10, 75, 0}}},
        {"part-x", 100, 10, pic100, 250, {{0, 0, 25, 10, 0, 0}}},
        {"move-x", 100, 10, pic30, 250, {{25, 0, 30, 10, 0, 0}}},
        {"move-y-rev", 12, 80, tall, 0, {{0, 80, 12, 30, 0, 0}}},
        {"move-y-rev", 12, 80, tall, 1000, {{0, 0, 12, 30, 0, 0}}},
        {"fill-y-rev", 12, 80, tall, 500, {{0, 40, 12, 30, 0, 0}, {0, 70, 12, 10, 0, 0}}},
        {"part-y-rev", 12, 80, tall100, 250, {{0, 60, 12, 20, 0, 60}}},
        /* Values beyond 1000 are drawn as computed. */
        {"fill-x", 40, 10, pic30, 1500, {{0, 0, 30, 10, 0, 0}, {30, 0, 30, 10, 0, 0}}},
    };
    for (const auto &c : cases) {
        Surfaces s;
        SkinElement e = gauge(c.type, c.w, c.h, c.img, c.v);
        EXPECT_EQ(skin_common_behavior(&e, s.got), 0);
        for (const Piece &p : c.pieces)
            fb_draw_image(s.want, c.img, 20 + p.dx, 10 + p.dy, p.w, p.h, p.sx, p.sy, 255);
        EXPECT_TRUE(s.same()) << c.type << " at " << c.v;
    }
    image_free(pic30);
    image_free(pic100);
    image_free(tall);
    image_free(tall100);
}

TEST(SkinDraw, EveryGaugeAtZero)
{
    image *pic = coded_picture(30, 10);
    ASSERT_NE(pic, nullptr);
    struct {
        const char *type;
        // Empty means the framebuffer stays white. At 0 the move gauges still show the whole
        // picture, at the start of the box or, when reversed, one box length on: at 100 or 80.
        std::vector<Piece> pieces;
    } cases[] = {
        {"fill-x", {}}, {"fill-x-rev", {}}, {"fill-y", {}}, {"fill-y-rev", {}},
        {"move-x", {{0, 0, 30, 10, 0, 0}}},  {"move-x-rev", {{100, 0, 30, 10, 0, 0}}},
        {"move-y", {{0, 0, 30, 10, 0, 0}}},  {"move-y-rev", {{0, 80, 30, 10, 0, 0}}},
        {"part-x", {}}, {"part-x-rev", {}}, {"part-y", {}}, {"part-y-rev", {}},
    };
    for (const auto &c : cases) {
        Surfaces s;
        SkinElement e = gauge(c.type, 100, 80, pic, 0);
        EXPECT_EQ(skin_common_behavior(&e, s.got), 0);
        for (const Piece &p : c.pieces)
            fb_draw_image(s.want, pic, 20 + p.dx, 10 + p.dy, p.w, p.h, p.sx, p.sy, 255);
        EXPECT_TRUE(s.same()) << c.type;
    }
    image_free(pic);
}

TEST(SkinDraw, ElementKinds)
{
    image *pic = coded_picture(8, 6);
    ASSERT_NE(pic, nullptr);
    struct {
        const char *name;
        const char *type;
        image *img;
        // Does not tell whether anything was drawn: a button without a picture gives 1, a rect
        // that is drawn gives 0.
        int result;
        bool draws_picture;
        bool draws_rect;
    } cases[] = {
        {"button", nullptr, nullptr, 1, false, false},
        {"button", nullptr, pic, 1, true, false},
        {"img", nullptr, pic, 1, true, false},
        {"rect", nullptr, nullptr, 0, false, true},
        {"text", nullptr, pic, 0, false, false},
        {"scroll", nullptr, pic, 0, false, false},       /* no type */
        {"scroll", "sideways", pic, 0, false, false},    /* unknown type */
        {"scroll", "move-x", nullptr, 0, false, false},  /* no picture */
    };
    for (const auto &c : cases) {
        Surfaces s;
        SkinElement e = {};
        strcpy(e.name, c.name);
        e.x = 30;
        e.y = 20;
        e.width = 50;  /* pictures are drawn whole, whatever the box */
        e.height = 2;
        // If the origin counted, the picture would land at x 21, not 30.
        e.origin_x = 9;  /* and never shifted */
        e.color = 0x07E0;
        e.type = (char *)c.type;
        e.image = c.img;
        EXPECT_EQ(skin_common_behavior(&e, s.got), c.result) << c.name;
        if (c.draws_picture)
            fb_draw_image(s.want, pic, 30, 20, 8, 6, 0, 0, 255);
        if (c.draws_rect)
            fb_draw_rect(s.want, 30, 20, 50, 2, 0x07E0);
        EXPECT_TRUE(s.same()) << c.name;
    }
    image_free(pic);
}

/* A picture without width or height must not keep a fill gauge going. */
TEST(SkinDraw, EmptyPictureEndsFill)
{
    uint32_t pixel = 0xFF000000;
    image flat = {0, 10, &pixel, nullptr};
    image thin = {10, 0, &pixel, nullptr};
    Surfaces s;
    // Fill pieces follow each other by the picture's size, so a size of 0 would never get nearer
    // to the end. Each gauge gets the picture that is empty along its own axis.
    SkinElement x = gauge("fill-x", 100, 80, &flat, 1000);
    SkinElement y = gauge("fill-y-rev", 100, 80, &thin, 1000);
    EXPECT_EQ(skin_common_behavior(&x, s.got), 0);
    EXPECT_EQ(skin_common_behavior(&y, s.got), 0);
    EXPECT_TRUE(s.same());
}

TEST(SkinDraw, TouchValues)
{
    struct {
        const char *name;
        const char *type;
        int x, y, w, h;
        int tx, ty;
        // A box 101 wide has 100 steps: x 60 is 50 steps from 10 and gives 500. -1 means no value:
        // a touch outside the box, a reversed, missing or unknown type, or another element. 0 is a
        // real value, also for a box of one pixel, which has no steps. Results are not held to
        // 1000: a box two wide gives 1001.
        int expected;
    } cases[] = {
        {"scroll", "fill-x", 10, 5, 101, 10, 10, 6, 0},
        {"scroll", "fill-x", 10, 5, 101, 10, 60, 6, 500},
        {"scroll", "move-x", 10, 5, 101, 10, 110, 6, 1000},
        {"scroll", "part-x", 10, 5, 101, 10, 111, 6, -1},
        {"scroll", "fill-x", 10, 5, 101, 10, 9, 6, -1},
        {"scroll", "fill-x", 10, 5, 101, 10, 60, 15, -1},
        {"scroll", "fill-x", 10, 5, 2, 10, 11, 6, 1001},
        {"scroll", "fill-y", 5, 10, 10, 101, 6, 60, 500},
        {"scroll", "part-y", 5, 10, 10, 101, 6, 110, 1000},
        {"scroll", "fill-x", 10, 5, 1, 10, 10, 6, 0},  /* one pixel wide */
        {"scroll", "move-y", 5, 10, 10, 1, 6, 10, 0},  /* one pixel high */
        {"scroll", "fill-x-rev", 10, 5, 101, 10, 60, 6, -1},
        {"scroll", "fill-y-rev", 5, 10, 10, 101, 6, 60, -1},
        {"scroll", "move-x-rev", 10, 5, 101, 10, 60, 6, -1},
        {"scroll", "move-y-rev", 5, 10, 10, 101, 6, 60, -1},
        {"scroll", "part-x-rev", 10, 5, 101, 10, 60, 6, -1},
        {"scroll", "part-y-rev", 5, 10, 10, 101, 6, 60, -1},
        {"scroll", nullptr, 10, 5, 101, 10, 60, 6, -1},
        {"scroll", "sideways", 10, 5, 101, 10, 60, 6, -1},
        {"button", "fill-x", 10, 5, 101, 10, 60, 6, -1},
    };
    for (const auto &c : cases) {
        SkinElement e = {};
        strcpy(e.name, c.name);
        e.type = (char *)c.type;
        e.x = c.x;
        e.y = c.y;
        e.width = c.w;
        e.height = c.h;
        EXPECT_EQ(skin_get_scroll_permillage(&e, c.tx, c.ty), c.expected)
            << (c.type ? c.type : "(none)") << " at " << c.tx << "," << c.ty;
    }
}

}  // namespace
