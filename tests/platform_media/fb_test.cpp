// Screen and framebuffers of libvelk: drawing clips to target and source for
// boxes off every edge, negative and huge sizes (checked against a per-pixel
// model), lines set both end points and stay within half a pixel of the
// ideal line, alpha blending of pictures, the headless screen with its copy
// of the last flip, PNG screenshots, and injected failures.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "platform/fb.h"
#include "platform/image.h"
#include "platform/velk_test.h"

namespace {

// Lets a unique_ptr release its framebuffer through fb_free, also when an ASSERT leaves the test
// early. unique_ptr does not call the deleter for null, so a failed fb_create can be held as well.
struct fb_deleter {
    void operator()(framebuffer *fb) const { fb_free(fb); }
};
typedef std::unique_ptr<framebuffer, fb_deleter> fb_ptr;

struct image_deleter {
    void operator()(image *img) const { image_free(img); }
};
typedef std::unique_ptr<image, image_deleter> image_ptr;

// Neighbouring pixels differ by 7, so a copy that is off by one pixel or row shows. It relies on
// rows being stored without gaps, as the tests' own indexing does.
void fill_pattern(framebuffer *fb, uint16_t seed)
{
    for (uint32_t i = 0; i < fb->width * fb->height; i++)
        fb->pixels[i] = (uint16_t)(seed + i * 7);
}

// Target position, size and source position, in the order in which fb_copy and fb_draw_image take
// them.
struct box {
    int dx, dy, w, h, sx, sy;
};

// Boxes off every edge of a 12 x 9 target and a 7 x 5 source, with
// negative sizes and extreme coordinates.
const box boxes[] = {
    {0, 0, 7, 5, 0, 0},       {3, 2, 7, 5, 0, 0},        {-3, 0, 7, 5, 0, 0},
    {0, -2, 7, 5, 0, 0},      {9, 0, 7, 5, 0, 0},        {0, 7, 7, 5, 0, 0},
    {-3, -2, 20, 20, 0, 0},   {2, 2, 4, 3, 3, 2},        {2, 2, 9, 9, -2, -1},
    {2, 2, 9, 9, 5, 4},       {2, 2, 3, 3, 7, 0},        {2, 2, 3, 3, 0, 5},
    {12, 0, 3, 3, 0, 0},      {0, 9, 3, 3, 0, 0},        {-7, 0, 7, 5, 0, 0},
    {0, 0, -4, 5, 0, 0},      {0, 0, 5, -4, 0, 0},       {0, 0, 0, 5, 0, 0},
    {INT_MIN, INT_MIN, INT_MAX, INT_MAX, 0, 0},
    {INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MIN, INT_MIN},
    {-5, -5, INT_MAX, INT_MAX, INT_MIN, INT_MIN},
    {1, 1, INT_MAX, INT_MAX, -1, -1},
    {INT_MIN, 0, 10, 10, INT_MAX, 0},
};

// What a w x h copy from (sx, sy) of a source to (dx, dy) must leave in a
// target pixel: the source pixel when both lie inside, else the old value.
template <typename F>
void model_copy(const box &b, int tw, int th, int sw, int sh, F put)
{
    // Walks the target's pixels rather than the box, so a box of INT_MAX by INT_MAX costs no more
    // than a small one.
    for (int y = 0; y < th; y++) {
        for (int x = 0; x < tw; x++) {
            // 64-bit, because 0 - INT_MIN does not fit an int. For the box at (-3, -2), target
            // pixel (0, 0) gives i = 3 and j = 2, so it takes source pixel (3, 2).
            int64_t i = (int64_t)x - b.dx, j = (int64_t)y - b.dy;
            // Zero and negative sizes need no case of their own: i is at least 0 by then, so i >=
            // b.w already rules out every pixel.
            if (i < 0 || j < 0 || i >= b.w || j >= b.h)
                continue;
            int64_t u = b.sx + i, v = b.sy + j;
            if (u < 0 || v < 0 || u >= sw || v >= sh)
                continue;
            put(x, y, (int)u, (int)v);
        }
    }
}

TEST(FbDraw, CopyClipsToTargetAndSource)
{
    fb_ptr dst(fb_create(12, 9)), src(fb_create(7, 5));
    ASSERT_TRUE(dst && src);
    fill_pattern(src.get(), 1000);
    for (const box &b : boxes) {
        fill_pattern(dst.get(), 3);
        // The expectation starts as the untouched target, so a write outside the clipped box fails
        // too. Target values run from 3 to 752 and source values from 1000 to 1238, so the two
        // cannot be confused.
        std::vector<uint16_t> want(dst->pixels, dst->pixels + 12 * 9);
        model_copy(b, 12, 9, 7, 5, [&](int x, int y, int u, int v) {
            want[(size_t)y * 12 + x] = src->pixels[v * 7 + u];
        });
        fb_copy(dst.get(), src.get(), b.dx, b.dy, b.w, b.h, b.sx, b.sy);
        EXPECT_EQ(want, std::vector<uint16_t>(dst->pixels, dst->pixels + 12 * 9))
            << b.dx << "," << b.dy << " " << b.w << "x" << b.h << " from " << b.sx << "," << b.sy;
    }
}

TEST(FbDraw, CopyWithinOneBufferMovesAsIfThroughACopy)
{
    // The boxes shift the content down, up, right and down, and left and up. No single copying
    // order suits all of them: going down by two rows from the top, row 2 would be overwritten
    // before it is copied to row 4.
    for (const box &b : {box{0, 2, 12, 7, 0, 0}, box{0, 0, 12, 7, 0, 2}, box{2, 1, 8, 6, 0, 0},
                         box{0, 0, 8, 6, 3, 2}}) {
        // orig holds the same pattern and is never drawn on, so the model can still read source
        // pixels that the copy in fb has overwritten.
        fb_ptr fb(fb_create(12, 9)), orig(fb_create(12, 9));
        fill_pattern(fb.get(), 11);
        fill_pattern(orig.get(), 11);
        std::vector<uint16_t> want(fb->pixels, fb->pixels + 12 * 9);
        model_copy(b, 12, 9, 12, 9, [&](int x, int y, int u, int v) {
            want[(size_t)y * 12 + x] = orig->pixels[v * 12 + u];
        });
        fb_copy(fb.get(), fb.get(), b.dx, b.dy, b.w, b.h, b.sx, b.sy);
        EXPECT_EQ(want, std::vector<uint16_t>(fb->pixels, fb->pixels + 12 * 9)) << b.dx << "," << b.dy;
    }
}

// Keeps the top 5, 6 and 5 bits of red, green and blue and drops the alpha. 0x123456 gives 2, 13
// and 10, which pack to 0x11AA.
uint16_t rgb565(uint32_t p)
{
    return (uint16_t)(((p >> 19 & 0x1f) << 11) | ((p >> 10 & 0x3f) << 5) | (p >> 3 & 0x1f));
}

TEST(FbDraw, DrawImageClipsLikeCopy)
{
    fb_ptr dst(fb_create(12, 9));
    image_ptr pic(image_create(7, 5));
    ASSERT_TRUE(dst && pic);
    // The OR keeps every pixel opaque even where the product runs past 24 bits, as 34 * 0x0a1b2c =
    // 0x1579BD8 does.
    for (uint32_t i = 0; i < 35; i++)
        pic->pixels[i] = 0xff000000u | (i * 0x0a1b2c);
    for (const box &b : boxes) {
        fill_pattern(dst.get(), 5);
        std::vector<uint16_t> want(dst->pixels, dst->pixels + 12 * 9);
        model_copy(b, 12, 9, 7, 5, [&](int x, int y, int u, int v) {
            want[(size_t)y * 12 + x] = rgb565(pic->pixels[v * 7 + u]);
        });
        fb_draw_image(dst.get(), pic.get(), b.dx, b.dy, b.w, b.h, b.sx, b.sy, 255);
        EXPECT_EQ(want, std::vector<uint16_t>(dst->pixels, dst->pixels + 12 * 9))
            << b.dx << "," << b.dy << " " << b.w << "x" << b.h << " from " << b.sx << "," << b.sy;
    }
}

// A picture whose rows mix transparent, opaque and half-transparent
// stretches of every length draws, through every clipping box, exactly what
// its pixels drawn one by one give; after the pixels change through the
// image library, the next draw shows the new pixels.
TEST(FbDraw, DrawImageRunsOfMixedAlphaMatchPixelByPixel)
{
    fb_ptr dst(fb_create(12, 9));
    image_ptr pic(image_create(7, 5)), one(image_create(1, 1));
    ASSERT_TRUE(dst && pic && one);
    const uint32_t alphas[] = {0x00, 0xff, 0xff, 0x80, 0x00, 0x00, 0xff, 0x01, 0xfe, 0xff, 0x00};
    // The colour is masked to 24 bits here, because a product that ran over would change the alpha
    // chosen from the table.
    for (uint32_t i = 0; i < 35; i++)
        pic->pixels[i] = (alphas[(i * 3 + i / 7) % 11] << 24) | ((i * 0x0a1b2c) & 0xffffff);
    // Builds the expectation with fb_draw_image itself: each model pixel is drawn from a 1 x 1
    // picture onto a 1 x 1 target that holds the old value. This checks that clipping and runs
    // agree with single pixels; the blending values themselves are checked in
    // DrawImageBlendsByPictureAlphaTimesAlpha.
    auto check = [&](const char *when) {
        for (const box &b : boxes) {
            fill_pattern(dst.get(), 5);
            std::vector<uint16_t> want(dst->pixels, dst->pixels + 12 * 9);
            fb_ptr px(fb_create(1, 1));
            model_copy(b, 12, 9, 7, 5, [&](int x, int y, int u, int v) {
                px->pixels[0] = want[(size_t)y * 12 + x];
                one->pixels[0] = pic->pixels[v * 7 + u];
                // The pixel was written directly, so the drawing code has to be told before the
                // same picture is drawn again.
                fb_image_changed(one.get());
                fb_draw_image(px.get(), one.get(), 0, 0, 1, 1, 0, 0, 255);
                want[(size_t)y * 12 + x] = px->pixels[0];
            });
            fb_draw_image(dst.get(), pic.get(), b.dx, b.dy, b.w, b.h, b.sx, b.sy, 255);
            EXPECT_EQ(want, std::vector<uint16_t>(dst->pixels, dst->pixels + 12 * 9))
                << when << ": " << b.dx << "," << b.dy << " " << b.w << "x" << b.h << " from "
                << b.sx << "," << b.sy;
        }
    };
    check("first draw");
    // No fb_image_changed follows this call or the resampling below: the image functions must see
    // to it themselves that the next draw uses the new pixels.
    ASSERT_EQ(image_dither(pic.get()), 0);
    check("after image_dither");
    image_ptr other(image_create(7, 5));
    for (uint32_t i = 0; i < 35; i++)
        other->pixels[i] = 0xff00ff00u | i;
    // Scales the whole 7 x 5 picture into a 3 x 3 part of pic, so the next check draws old and new
    // pixels side by side.
    ASSERT_EQ(image_copy_resampled(pic.get(), other.get(), 2, 1, 3, 3, 0, 0, 7, 5), 0);
    check("after image_copy_resampled");
}

// The picture's alpha and the call's alpha multiply, then the result is cut to 565. An effective
// alpha of 64 for white over black gives channels of 64, cut to 8, 16 and 8, which is 0x4208. Call
// alphas outside 0..255 act as the nearer limit.
TEST(FbDraw, DrawImageBlendsByPictureAlphaTimesAlpha)
{
    fb_ptr fb(fb_create(1, 1));
    image_ptr pic(image_create(1, 1));
    struct {
        uint32_t pixel;
        int alpha;
        uint16_t under, want;
    } cases[] = {
        {0xff123456u, 255, 0x0000, 0x11AA},   // exact: r>>3, g>>2, b>>3
        {0xffffffffu, 255, 0x0000, 0xFFFF},
        {0x00ffffffu, 255, 0x1234, 0x1234},   // clear picture: unchanged
        {0xffffffffu, 0, 0x1234, 0x1234},     // alpha 0: unchanged
        {0xffffffffu, -5, 0x1234, 0x1234},
        {0xffffffffu, 128, 0x0000, 0x8410},   // 128 of white over black
        {0x80ffffffu, 255, 0x0000, 0x8410},   // the same through the picture
        {0x80ffffffu, 128, 0x0000, 0x4208},   // 128 * 128 / 255 = 64
        {0x80000000u, 255, 0xFFFF, 0x7BEF},   // half black over white: 127
        {0xffffffffu, 999, 0x0000, 0xFFFF},   // alpha above 255 is 255
    };
    for (auto &c : cases) {
        pic->pixels[0] = c.pixel;
        fb_image_changed(pic.get());   /* pixels changed by hand */
        fb->pixels[0] = c.under;
        fb_draw_image(fb.get(), pic.get(), 0, 0, 1, 1, 0, 0, c.alpha);
        EXPECT_EQ(c.want, fb->pixels[0]) << std::hex << c.pixel << " alpha " << std::dec << c.alpha;
    }
    // A null picture or a null target must be ignored; the test only needs both calls to return.
    fb_draw_image(fb.get(), nullptr, 0, 0, 1, 1, 0, 0, 255);
    fb_draw_image(nullptr, pic.get(), 0, 0, 1, 1, 0, 0, 255);
}

TEST(FbDraw, RectClipsAndIgnoresEmptySizes)
{
    fb_ptr fb(fb_create(12, 9));
    for (const box &b : boxes) {
        // Clears for each box, so that pixels left by the box before cannot count as drawn.
        fb_clear(fb.get(), 0);
        fb_draw_rect(fb.get(), b.dx, b.dy, b.w, b.h, 0xBEEF);
        for (int y = 0; y < 9; y++) {
            for (int x = 0; x < 12; x++) {
                int64_t i = (int64_t)x - b.dx, j = (int64_t)y - b.dy;
                // The right and bottom edges are exclusive, and a zero or negative size makes this
                // false everywhere. The boxes' sx and sy play no part for a rectangle.
                bool in = i >= 0 && j >= 0 && i < b.w && j < b.h;
                EXPECT_EQ(in ? 0xBEEF : 0, fb->pixels[y * 12 + x])
                    << x << "," << y << " box " << b.dx << "," << b.dy << " " << b.w << "x" << b.h;
            }
        }
    }
    fb_draw_rect(nullptr, 0, 0, 1, 1, 0);
}

// Pixels of a line drawn alone on a large target, as a set.
std::vector<std::pair<int, int>> line_pixels(int x1, int y1, int x2, int y2)
{
    // The line is drawn in colour 1 on zeros, so any non-zero pixel belongs to it. Lines must lie
    // within 0..63 on both axes, or the pixel count checked by the caller would come out short.
    fb_ptr fb(fb_create(64, 64));
    fb_clear(fb.get(), 0);
    fb_draw_line(fb.get(), x1, y1, x2, y2, 1);
    std::vector<std::pair<int, int>> out;
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++)
            if (fb->pixels[y * 64 + x])
                out.push_back({x, y});
    return out;
}

TEST(FbDraw, LineSetsBothEndsAndFollowsTheIdealLine)
{
    struct {
        int x1, y1, x2, y2;
    } lines[] = {
        {5, 5, 5, 5},   {3, 7, 40, 7},  {40, 7, 3, 7},   {9, 2, 9, 50}, {2, 3, 50, 20},
        {50, 20, 2, 3}, {10, 60, 13, 1}, {1, 1, 60, 60}, {60, 1, 1, 60}, {7, 30, 8, 31},
    };
    for (auto &l : lines) {
        auto px = line_pixels(l.x1, l.y1, l.x2, l.y2);
        // n is the longer axis, and a line has one pixel per step along it plus the first. From
        // (2, 3) to (50, 20) the distances are 48 and 17, so 49 pixels are due.
        int dx = abs(l.x2 - l.x1), dy = abs(l.y2 - l.y1), n = dx > dy ? dx : dy;
        EXPECT_EQ((size_t)n + 1, px.size()) << l.x1 << "," << l.y1 << "-" << l.x2 << "," << l.y2;
        auto has = [&](int x, int y) {
            for (auto &p : px)
                if (p.first == x && p.second == y)
                    return true;
            return false;
        };
        EXPECT_TRUE(has(l.x1, l.y1));
        EXPECT_TRUE(has(l.x2, l.y2));
        // Within half a pixel of the ideal line along the minor axis.
        for (auto &p : px) {
            // The cross product divided by n is the pixel's distance from the ideal line along the
            // minor axis, so comparing 2 * |cross| with n tests for half a pixel without rounding.
            // On the line (2, 3)-(50, 20), pixel (5, 4) gives 3 * 17 - 1 * 48 = 3, and 6 is well
            // under 48.
            int64_t cross = (int64_t)(p.first - l.x1) * (l.y2 - l.y1) -
                            (int64_t)(p.second - l.y1) * (l.x2 - l.x1);
            EXPECT_LE(2 * llabs(cross), (int64_t)n) << p.first << "," << p.second;
        }
    }
}

TEST(FbDraw, LineClipsAndFarEndsDoNotHang)
{
    // A line partly off the target draws exactly its on-target part: the
    // same pixels as inside a larger target.
    fb_ptr small(fb_create(20, 15)), large(fb_create(400, 300));
    struct {
        int x1, y1, x2, y2;
    } lines[] = {{-30, -8, 45, 30}, {45, 30, -30, -8}, {10, -100, 12, 200}, {-5, 14, 25, 14},
                 {-50, -50, -10, -3}};
    for (auto &l : lines) {
        fb_clear(small.get(), 0);
        fb_clear(large.get(), 0);
        fb_draw_line(small.get(), l.x1, l.y1, l.x2, l.y2, 1);
        // The same line moved by 100, so that the small target matches the area from (100, 100) to
        // (119, 114) of the large one. Clipping must not bend the line: rounding a cut end point
        // and starting afresh from there could shift later pixels.
        fb_draw_line(large.get(), l.x1 + 100, l.y1 + 100, l.x2 + 100, l.y2 + 100, 1);
        for (int y = 0; y < 15; y++)
            for (int x = 0; x < 20; x++)
                EXPECT_EQ(large->pixels[(y + 100) * 400 + x + 100], small->pixels[y * 20 + x])
                    << x << "," << y;
    }
    fb_clear(small.get(), 0);
    // The ends are 2^32 - 1 apart, more than an int holds, so the differences need wider
    // arithmetic and the off-target part has to be skipped rather than walked.
    fb_draw_line(small.get(), INT_MIN, 5, INT_MAX, 5, 1);
    for (int x = 0; x < 20; x++)
        EXPECT_EQ(1, small->pixels[5 * 20 + x]);
    fb_clear(small.get(), 0);
    // With slope 1 through the origin, the line must hit (i, i) exactly, down to the last row, 14.
    fb_draw_line(small.get(), -2000000000, -2000000000, 2000000000, 2000000000, 1);
    for (int i = 0; i < 15; i++)
        EXPECT_EQ(1, small->pixels[i * 20 + i]) << i;
    // For these two diagonals it only matters that the calls come back; their pixels are not
    // compared.
    fb_draw_line(small.get(), INT_MIN, INT_MIN, INT_MAX, INT_MAX, 1);
    fb_draw_line(small.get(), INT_MAX, INT_MIN, INT_MIN, INT_MAX, 1);
}

TEST(FbScreen, FlipKeepsTheShownPictureAndPowerState)
{
    ASSERT_EQ(0, fb_open(320, 240));
    ASSERT_TRUE(fb_cur);
    EXPECT_EQ(320u, fb_cur->width);
    EXPECT_EQ(240u, fb_cur->height);
    EXPECT_EQ(1, fb_power);
    // A second open is refused and must leave the first screen in place, as the drawing below
    // still uses fb_cur.
    EXPECT_EQ(-1, fb_open(320, 240));   // already open
    // Until the first flip there is no shown picture, so callers of velk_test_shown have to expect
    // null.
    EXPECT_EQ(nullptr, velk_test_shown());
    EXPECT_EQ(0u, velk_test_flips());

    fb_clear(fb_cur, 0x1234);
    fb_draw_rect(fb_cur, 10, 10, 5, 5, 0xF800);
    ASSERT_EQ(0, fb_flip());
    fb_clear(fb_cur, 0);   // drawing after the flip does not change what is shown
    const framebuffer *shown = velk_test_shown();
    ASSERT_TRUE(shown);
    EXPECT_EQ(1u, velk_test_flips());
    EXPECT_EQ(0x1234, shown->pixels[0]);
    // (12, 12) lies inside the rectangle, which covers 10 to 14 on both axes.
    EXPECT_EQ(0xF800, shown->pixels[12 * 320 + 12]);
    EXPECT_EQ(0, fb_flip());
    EXPECT_EQ(2u, velk_test_flips());

    EXPECT_EQ(0, fb_set_power(0));
    EXPECT_EQ(0, fb_power);
    EXPECT_EQ(0, fb_set_power(1));
    EXPECT_EQ(1, fb_power);

    EXPECT_EQ(0, fb_close());
    EXPECT_EQ(nullptr, fb_cur);
    // Closing sets fb_cur to null, and a flip without an open screen reports -1.
    EXPECT_EQ(-1, fb_flip());
    EXPECT_EQ(0, fb_close());   // closing twice is harmless
    ASSERT_EQ(0, fb_open(320, 240));
    EXPECT_EQ(0u, velk_test_flips());   // counted from each open
    EXPECT_EQ(0, fb_close());
}

TEST(FbScreen, UnknownBackEndAndInjectedFailures)
{
    setenv("VELK_VIDEO", "teletext", 1);
    EXPECT_EQ(-1, fb_open(320, 240));
    // Puts the headless back end back, as the opens below and in later tests depend on this
    // variable.
    setenv("VELK_VIDEO", "headless", 1);

    velk_test_fault("fb_open", 1, 1);
    EXPECT_EQ(-1, fb_open(320, 240));
    EXPECT_EQ(nullptr, fb_cur);
    // Succeeds straight after the injected failure, so a failed open must leave nothing behind
    // that counts as already open.
    ASSERT_EQ(0, fb_open(320, 240));
    velk_test_fault("fb_close", 1, 1);
    EXPECT_EQ(-1, fb_close());
    EXPECT_EQ(0, fb_close());
    velk_test_fault("fb_create", 2, 1);
    // Declarators are initialised from left to right, so b is the second call and the only one
    // that the fault hits.
    fb_ptr a(fb_create(4, 4)), b(fb_create(4, 4)), c(fb_create(4, 4));
    EXPECT_TRUE(a);
    EXPECT_FALSE(b);
    EXPECT_TRUE(c);
    velk_test_fault_reset();
    // Zero and negative sizes give null, and fb_open refuses them with -1.
    EXPECT_FALSE(fb_create(0, 4));
    EXPECT_FALSE(fb_create(4, -1));
    EXPECT_EQ(-1, fb_open(0, 240));
}

TEST(FbScreen, SavePngShowsTheFramebuffer)
{
    fb_ptr fb(fb_create(5, 3));
    for (uint32_t i = 0; i < 15; i++)
        fb->pixels[i] = (uint16_t)(i * 4321);
    char path[] = "/tmp/velk-fb-XXXXXX";
    // mkstemp replaces the X's in path and creates the file. Only the unique name is needed, so
    // the descriptor is closed before fb_save_png writes there.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(0, fb_save_png(fb.get(), path));
    image_ptr img(image_read(path));
    // Removed as soon as it is read, so that a failing check below leaves no file behind.
    unlink(path);
    ASSERT_TRUE(img);
    ASSERT_EQ(5u, img->width);
    ASSERT_EQ(3u, img->height);
    for (uint32_t i = 0; i < 15; i++) {
        uint32_t p = img->pixels[i];
        EXPECT_EQ(0xffu, p >> 24);
        EXPECT_EQ(fb->pixels[i], rgb565(p)) << i;
        // 5 and 6 bits widen by repeating their top bits: 31 -> 255.
        uint32_t r5 = fb->pixels[i] >> 11;
        // For example 16 widens to 16 << 3 | 16 >> 2 = 132. The original bits stay on top, which
        // is why rgb565 gets the exact pixel back above.
        EXPECT_EQ(r5 << 3 | r5 >> 2, p >> 16 & 0xff);
    }
    EXPECT_EQ(-1, fb_save_png(fb.get(), "/nonexistent-folder/x.png"));
    EXPECT_EQ(-1, fb_save_png(nullptr, path));
}

}  // namespace
